#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace intl = qel::intl;

// Answers from a table, echoes what it does not know, records every call and can
// be told to throw for one identifier.
class table_provider : public intl::_gettext_provider {
public:
    explicit table_provider(int* destroyed = nullptr)
        : destroyed_(destroyed)
    {
    }
    ~table_provider() override
    {
        if (destroyed_)
            ++*destroyed_;
    }

    std::string translate(const char* domain, const char* identifier) const override
    {
        calls.emplace_back(domain, identifier);
        if (throw_for == identifier)
            throw std::runtime_error("catalogue broken");
        const auto it = table.find(identifier);
        return it == table.end() ? identifier : it->second;
    }

    std::map<std::string, std::string> table;
    std::string throw_for;
    mutable std::vector<std::pair<std::string, std::string>> calls;

private:
    int* destroyed_;
};

class Intl : public ::testing::Test {
protected:
    void SetUp() override { intl::clear_gettext_provider(); }
    void TearDown() override { intl::clear_gettext_provider(); }

    table_provider& install()
    {
        auto provider = std::make_unique<table_provider>();
        table_provider& ref = *provider;
        intl::set_gettext_provider(std::move(provider));
        return ref;
    }
};

// Every translation function, narrow results; wide ones compared through ASCII identifiers.
struct Route {
    const char* name;
    std::function<std::string(const char* domain, const char* id)> run;
};

std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}
std::wstring widen(const char* s)
{
    return std::wstring(s, s + std::char_traits<char>::length(s));
}

const Route k_routes[] = {
    { "translate", [](const char* d, const char* id) { return intl::translate(d, id); } },
    { "safe_gettext", [](const char* d, const char* id) { return intl::safe_gettext(d, id); } },
    { "gettext", [](const char* d, const char* id) { return intl::gettext(d, id); } },
    { "wgettext", [](const char* d, const char* id) { return narrow(intl::wgettext(d, id)); } },
    { "wgettext_w", [](const char* d, const char* id) { return narrow(intl::wgettext_w(d, widen(id))); } },
    { "domain.translate", [](const char* d, const char* id) { return intl::_text_domain(d).translate(id); } },
    { "domain.translate_string",
        [](const char* d, const char* id) { return intl::_text_domain(d).translate_string(id); } },
    { "domain.translate_wide",
        [](const char* d, const char* id) { return narrow(intl::_text_domain(d).translate_wide(id)); } },
    { "domain.translate_wide_w",
        [](const char* d, const char* id) {
            return narrow(intl::_text_domain(d).translate_wide_w(widen(id).c_str()));
        } },
};

TEST_F(Intl, WithoutProviderEveryTextStaysEnglish)
{
    for (const char* id : { "Input driver", "Can't run image transformation: it's wrong or unsupported", "" }) {
        for (const auto& r : k_routes)
            EXPECT_EQ(r.run(intl::k_domain_transform, id), id) << r.name;
    }
}

TEST_F(Intl, EveryRouteReachesTheProviderWithItsDomain)
{
    table_provider& p = install();
    p.table["Input driver"] = "Eingabetreiber";
    for (const auto& r : k_routes) {
        p.calls.clear();
        EXPECT_EQ(r.run(intl::k_domain_io, "Input driver"), "Eingabetreiber") << r.name;
        ASSERT_EQ(p.calls.size(), 1u) << r.name;
        EXPECT_EQ(p.calls[0].first, "qel_io") << r.name;
        EXPECT_EQ(p.calls[0].second, "Input driver") << r.name;
    }
}

TEST_F(Intl, EmptyDomainIsGlobal)
{
    table_provider& p = install();
    for (const auto& r : k_routes) {
        p.calls.clear();
        r.run("", "x");
        ASSERT_EQ(p.calls.size(), 1u) << r.name;
        EXPECT_EQ(p.calls[0].first, "global") << r.name;
    }
    p.calls.clear();
    intl::translate(nullptr, "x");
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].first, "global");
}

TEST_F(Intl, ThrowingProviderFallsBackToTheIdentifier)
{
    table_provider& p = install();
    p.table["Output driver"] = "Ausgabetreiber";
    p.throw_for = "Input driver";
    for (const auto& r : k_routes) {
        if (std::string(r.name) == "translate")
            continue;
        EXPECT_EQ(r.run(intl::k_domain_io, "Input driver"), "Input driver") << r.name;
        EXPECT_EQ(r.run(intl::k_domain_io, "Output driver"), "Ausgabetreiber") << r.name;
    }
    // The plain translate lets the provider's exception through.
    EXPECT_THROW(intl::translate(intl::k_domain_io, "Input driver"), std::runtime_error);
}

TEST_F(Intl, NonStandardExceptionsPassThrough)
{
    class odd_provider : public intl::_gettext_provider {
        std::string translate(const char*, const char*) const override { throw 42; }
    };
    intl::set_gettext_provider(std::make_unique<odd_provider>());
    EXPECT_THROW(intl::gettext("qel_core", "x"), int);
}

TEST_F(Intl, WideRoutesDecodeUtf8)
{
    table_provider& p = install();
    p.table["Cancelled by user"] = "Annul\xC3\xA9 par l'utilisateur \xF0\x9F\x98\x80";
    EXPECT_EQ(intl::wgettext("qel_core", "Cancelled by user"), L"Annul\u00E9 par l'utilisateur \U0001F600");
    EXPECT_EQ(intl::_text_domain("qel_core").translate_wide("Cancelled by user"),
        L"Annul\u00E9 par l'utilisateur \U0001F600");
}

TEST_F(Intl, WideIdentifierReachesTheProviderAsUtf8)
{
    table_provider& p = install(); // echoes unknown identifiers
    const std::wstring id = L"Fichier \u00AB{0}\u00BB \U0001F4F7";
    EXPECT_EQ(intl::wgettext_w("qel_io", id), id);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].second, "Fichier \xC2\xAB{0}\xC2\xBB \xF0\x9F\x93\xB7");
}

TEST_F(Intl, AnswerThatIsNotUtf8RaisesTheDecoderError)
{
    table_provider& p = install();
    p.table["Input driver"] = "\x80oops";
    EXPECT_EQ(intl::gettext("qel_io", "Input driver"), "\x80oops");
    try {
        intl::wgettext("qel_io", "Input driver");
        ADD_FAILURE() << "did not throw";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Incorrect UTF-8 character leader");
    }
}

TEST_F(Intl, ReplacingAndClearingTheProvider)
{
    int first_destroyed = 0;
    int second_destroyed = 0;
    intl::set_gettext_provider(std::make_unique<table_provider>(&first_destroyed));
    intl::set_gettext_provider(std::make_unique<table_provider>(&second_destroyed));
    EXPECT_EQ(first_destroyed, 1);
    EXPECT_EQ(second_destroyed, 0);
    intl::clear_gettext_provider();
    EXPECT_EQ(second_destroyed, 1);
    intl::clear_gettext_provider();
    EXPECT_EQ(second_destroyed, 1);
    EXPECT_EQ(intl::translate("qel_core", "x"), "x");
}

} // namespace
