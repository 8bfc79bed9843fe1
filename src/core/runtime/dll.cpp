/*
 * Loads shared libraries through the platform layer, passing names as UTF-8 and turning a null
 * result into a translated runtime error. load_library opens the module and hands its handle to a
 * _library_impl, which looks up symbols in it and closes it on destruction. The caller must
 * therefore keep the returned object alive for as long as it uses an address obtained from
 * symbol().
 */
#include "runtime/dll.h"

#include "platform/dynamic_library.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

namespace qel::utils::dll {

namespace {

// Owns one loaded module.
class _library_impl : public _library {
public:
    explicit _library_impl(nvt::platform::library_handle module)
        : module_(module)
    {
    }

    ~_library_impl() override { nvt::platform::close_library(module_); }

    // A copy would hold the same handle and close it a second time.
    _library_impl(const _library_impl&) = delete;
    _library_impl& operator=(const _library_impl&) = delete;

    void* symbol(const std::wstring& name) override
    {
        void* address = nvt::platform::library_symbol(module_, wide_to_utf8(name));
        if (!address)
            throw_runtime_error(QEL_FILE, __LINE__,
                intl::safe_gettext(intl::k_domain_core, "Initialization error: can't find symbol in dynamic library"));
        return address;
    }

private:
    nvt::platform::library_handle module_;
};

} // namespace

_library::~_library() = default;

std::unique_ptr<_library> load_library(const std::wstring& file_name)
{
    // File names reach the loader as UTF-8, whatever the process locale.
    nvt::platform::library_handle module = nvt::platform::open_library(wide_to_utf8(file_name));
    if (!module)
        throw_runtime_error(QEL_FILE, __LINE__,
            intl::safe_gettext(intl::k_domain_core, "Initialization error: can't load a dynamic library"));
    try {
        return std::make_unique<_library_impl>(module);
    } catch (...) {
        // Nothing owns the handle if the allocation fails, so it is closed here before the
        // exception travels on.
        nvt::platform::close_library(module);
        throw;
    }
}

} // namespace qel::utils::dll
