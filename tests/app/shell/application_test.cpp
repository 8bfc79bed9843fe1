// The application object's file-open batches and the translation of core messages.

#include "base/core_translator.h"
#include "shell/application.h"

#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QSignalSpy>

namespace {

Application* app()
{
    return qobject_cast<Application*>(QCoreApplication::instance());
}

TEST(Application, FileOpenEventsArriveAsOneBatchPerPostedEvent)
{
    ASSERT_NE(nullptr, app());
    QSignalSpy spy(app(), &Application::signalExportFinished);

    // Two events before the loop runs: one custom event, one signal with both paths in order.
    QFileOpenEvent first(QStringLiteral("/photos/a.jpg"));
    QFileOpenEvent second(QStringLiteral("/photos/b.tif"));
    EXPECT_TRUE(QCoreApplication::sendEvent(app(), &first));
    EXPECT_TRUE(QCoreApplication::sendEvent(app(), &second));
    EXPECT_EQ(0, spy.count());
    QCoreApplication::sendPostedEvents(app(), Application::kExportFinishedEvent);
    ASSERT_EQ(1, spy.count());
    EXPECT_EQ((QStringList { "/photos/a.jpg", "/photos/b.tif" }), spy.at(0).at(0).toStringList());

    // A file-open event after the signal starts a new batch.
    QFileOpenEvent third(QStringLiteral("/photos/c.qoz"));
    QCoreApplication::sendEvent(app(), &third);
    QCoreApplication::sendPostedEvents(app(), Application::kExportFinishedEvent);
    ASSERT_EQ(2, spy.count());
    EXPECT_EQ(QStringList { "/photos/c.qoz" }, spy.at(1).at(0).toStringList());

    // No pending file: a stray custom event announces an empty batch and nothing else.
    QCoreApplication::sendPostedEvents(app(), Application::kExportFinishedEvent);
    EXPECT_EQ(2, spy.count());
}

TEST(Application, TranslatorAnswersOnlyFromItsCatalogue)
{
    translationTable()["xx"]["qel_io"]["Input file is of unknown format"] = "Unbekanntes Format";
    translationTable()["xx"]["qel_io"]["Empty entry"] = "";
    const _translator english("en");
    const _translator other("xx");
    EXPECT_EQ("Unbekanntes Format", other.translate("qel_io", "Input file is of unknown format"));

    struct Miss {
        const _translator* translator;
        const char* domain;
        const char* id;
    };
    const Miss misses[] = {
        { &english, "qel_io", "Input file is of unknown format" }, // no catalogue for "en"
        { &english, "", "anything" }, { &other, "qel_core", "Input file is of unknown format" }, // other domain
        { &other, "qel_io", "Another text" }, // other id
        { &other, "qel_io", "Empty entry" }, // empty translation counts as missing
    };
    for (const Miss& miss : misses) {
        try {
            miss.translator->translate(miss.domain, miss.id);
            ADD_FAILURE() << "no exception for " << miss.domain << " / " << miss.id;
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_STREQ("Can't find translation", error.what());
        }
    }
    translationTable().erase("xx");
}

TEST(Application, CoreMessagesFallBackToEnglishWithPlaceholdersFilled)
{
    installCoreTranslator();
    EXPECT_EQ(0, messageLanguage());
    const std::string text = qel::intl::gettext("qel_io", "Scan line {0} is longer than the width {1}");
    EXPECT_EQ("Scan line {0} is longer than the width {1}", text);
    EXPECT_EQ("Scan line 12 is longer than the width 8", (qel::_mformat<char>(text) % 12 % 8).str());
}

} // namespace
