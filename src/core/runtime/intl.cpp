/*
 * Looks up texts through one process-wide provider kept in an atomic pointer. Narrow lookups run
 * through safe_gettext() into translate(); the wide forms convert to and from UTF-8 around that
 * path, and _text_domain supplies a stored domain name to it. The conversions lie outside the try
 * block of safe_gettext(), so their errors still reach the caller.
 */
#include "runtime/intl.h"

#include "runtime/charconv.h"

#include <atomic>
#include <exception>

namespace qel::intl {

namespace {

// The slot is written at start-up and shut-down only, before and after any work on
// other threads; the atomic keeps the reads of worker threads well defined.
std::atomic<_gettext_provider*> g_provider { nullptr };

void replace_provider(_gettext_provider* provider)
{
    // The exchange does not wait for a lookup that has already loaded the old pointer, so none may
    // be running when the old provider is deleted.
    delete g_provider.exchange(provider, std::memory_order_acq_rel);
}

} // namespace

_gettext_provider::~_gettext_provider() = default;

void set_gettext_provider(std::unique_ptr<_gettext_provider> provider)
{
    replace_provider(provider.release());
}

void clear_gettext_provider()
{
    replace_provider(nullptr);
}

std::string translate(const char* domain, const char* identifier)
{
    if (!identifier)
        identifier = "";
    if (!domain || !*domain)
        domain = k_domain_global;
    const _gettext_provider* provider = g_provider.load(std::memory_order_acquire);
    if (!provider)
        return identifier;
    return provider->translate(domain, identifier);
}

std::string safe_gettext(const char* domain, const char* identifier)
{
    try {
        return translate(domain, identifier);
    } catch (const std::exception&) {
        // The null test is needed again because translate() replaced only its own copy of the
        // pointer, and a std::string cannot be built from null.
        return identifier ? identifier : "";
    }
}

std::string gettext(const std::string& domain, const std::string& identifier)
{
    // Passing C strings cuts either text at its first embedded NUL character.
    return safe_gettext(domain.c_str(), identifier.c_str());
}

std::wstring wgettext(const std::string& domain, const std::string& identifier)
{
    return utils::utf8_to_wide(gettext(domain, identifier));
}

std::wstring wgettext_w(const std::string& domain, const std::wstring& identifier)
{
    return utils::utf8_to_wide(gettext(domain, utils::wide_to_utf8(identifier)));
}

_text_domain::_text_domain(const char* name)
    : name_(name ? name : "")
{
}

std::string _text_domain::translate(const char* identifier) const
{
    return gettext(name_, identifier ? identifier : "");
}

std::string _text_domain::translate_string(const std::string& identifier) const
{
    return gettext(name_, identifier);
}

std::wstring _text_domain::translate_wide(const char* identifier) const
{
    return wgettext(name_, identifier ? identifier : "");
}

std::wstring _text_domain::translate_wide_w(const wchar_t* identifier) const
{
    return wgettext_w(name_, identifier ? identifier : L"");
}

} // namespace qel::intl
