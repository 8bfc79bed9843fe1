#pragma once
// Translation of the library's user-visible texts. The English text in the code is
// the message identifier; each belongs to a text domain. The library has no
// catalogue of its own: the application installs one provider at start-up, and
// without one every text stays in English.
//
// Texts with placeholders are translated as templates and formatted afterwards
// (runtime/mformat.h), so a catalogue entry keeps "{0}", "{1}", ... and the ''
// quoting of its identifier (it may reorder the placeholders).

#include <memory>
#include <string>

namespace qel::intl {

/// Text domains of the library.
inline constexpr char k_domain_core[] = "qel_core"; ///< core runtime
inline constexpr char k_domain_io[] = "qel_io"; ///< image file input and output
inline constexpr char k_domain_cmss[] = "qel_cmss"; ///< colour management
inline constexpr char k_domain_hdr_merge[] = "qel_hdr_merge"; ///< the HDR merge engine
inline constexpr char k_domain_transform[] = "qellib_transform"; ///< transformations and the transform driver
inline constexpr char k_domain_global[] = "global"; ///< what an empty domain name stands for

/// The catalogue the application installs. Must answer calls from several threads at once.
class _gettext_provider {
public:
    virtual ~_gettext_provider();
    /// The text to show for `identifier` of `domain` (both never null), in UTF-8.
    /// May throw; see the translation functions for how that is handled.
    virtual std::string translate(const char* domain, const char* identifier) const = 0;
};

/// Installs `provider` (taking ownership), deleting the one installed so far.
/// Called once during start-up, before any work runs on other threads.
void set_gettext_provider(std::unique_ptr<_gettext_provider> provider);
/// Deletes the installed provider and leaves the slot empty; harmless when empty.
void clear_gettext_provider();

/// The provider's answer for (domain, identifier), or the identifier when no provider is
/// installed. An empty domain means "global". Exceptions of the provider pass through.
/// A null domain counts as empty, a null identifier as an empty text.
std::string translate(const char* domain, const char* identifier);
/// As translate(), but any standard exception of the provider yields the identifier.
std::string safe_gettext(const char* domain, const char* identifier);
/// As safe_gettext().
std::string gettext(const std::string& domain, const std::string& identifier);
/// gettext() decoded from UTF-8. Throws _nvterror_runtime when the answer is not valid UTF-8.
std::wstring wgettext(const std::string& domain, const std::string& identifier);
/// The identifier encoded to UTF-8, translated as gettext() and the answer decoded from
/// UTF-8. Throws _nvterror_runtime when the answer is not valid UTF-8.
std::wstring wgettext_w(const std::string& domain, const std::wstring& identifier);

/// A domain by name, through which a component translates its texts.
class _text_domain {
public:
    /// `name` is the domain name (null counts as empty, that is "global").
    explicit _text_domain(const char* name);

    const std::string& name() const { return name_; }

    /// gettext() of the identifier in this domain.
    std::string translate(const char* identifier) const;
    /// gettext() of the identifier in this domain.
    std::string translate_string(const std::string& identifier) const;
    /// wgettext() of the identifier in this domain.
    std::wstring translate_wide(const char* identifier) const;
    /// wgettext_w() of the identifier in this domain.
    std::wstring translate_wide_w(const wchar_t* identifier) const;

private:
    std::string name_;
};

} // namespace qel::intl
