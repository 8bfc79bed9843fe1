#pragma once
// The catalogue through which the core library's user-visible texts are translated.

#include "runtime/intl.h"

#include <map>
#include <string>

/// language → text domain → message id (the English text as the core passes it) → translation (UTF-8).
using TranslationTable = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

/// The process-wide catalogue. Filled by the Application constructor and only read afterwards,
/// so lookups on worker threads take no lock.
TranslationTable& translationTable();

/// The core library's message provider for one language.
class _translator : public qel::intl::_gettext_provider {
public:
    explicit _translator(std::string language);
    /// The catalogue's text for (language, domain, id); throws _nvterror_runtime
    /// "Can't find translation" when there is none or it is empty.
    std::string translate(const char* domain, const char* identifier) const override;

private:
    std::string language_;
};
