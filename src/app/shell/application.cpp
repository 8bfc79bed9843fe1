/*
 * Gathers file-open events into batches, looks up the core library's messages in a translation
 * table, and tunes the C heap. Application's constructor sets the heap limits, fills the table and
 * connects the trace sink; installCoreTranslator is a separate call that hands the core a
 * _translator.
 */
#include "shell/application.h"

#include "base/core_translator.h"
#include "base/traxelon_trace.h"
#include "compute/debug_trace.h"
#include "runtime/nvterror.h"

#include <QEvent>
#include <QFileOpenEvent>

#include <malloc.h>

#include <atomic>
#include <memory>
#include <utility>

namespace {

std::atomic<int> g_messageLanguage { 0 };

class ExportFinishedEvent : public QEvent {
public:
    ExportFinishedEvent()
        : QEvent(static_cast<QEvent::Type>(Application::kExportFinishedEvent))
    {
    }
};

// German texts of the core's messages would go here; no installed language selects them yet.
void fillTranslationTable(TranslationTable&) { }

} // namespace

TranslationTable& translationTable()
{
    // Built on the first call, so it exists however early a translator asks for it; the
    // constructor fills this same object.
    static TranslationTable table;
    return table;
}

_translator::_translator(std::string language)
    : language_(std::move(language))
{
}

// Looks up language, then domain, then identifier, taking a null pointer as an empty key. An empty
// text counts as not found, and a failed lookup throws rather than returning the identifier.
std::string _translator::translate(const char* domain, const char* identifier) const
{
    const TranslationTable& table = translationTable();
    const auto language = table.find(language_);
    if (language != table.end()) {
        const auto inDomain = language->second.find(domain ? domain : "");
        if (inDomain != language->second.end()) {
            const auto text = inDomain->second.find(identifier ? identifier : "");
            if (text != inDomain->second.end() && !text->second.empty())
                return text->second;
        }
    }
    throw qel::_nvterror_runtime("Can't find translation", std::string(), std::string(), 0);
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    configureProcessHeap();
    fillTranslationTable(translationTable());
    qel::utils::set_debug_trace_sink(&traxelonCoreSink);
}

Application::~Application()
{
    qel::utils::set_debug_trace_sink(nullptr);
    qel::intl::clear_gettext_provider();
}

bool Application::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        // Only the first path of a batch posts the event: when a and b arrive before it is
        // handled, one signal carries both.
        if (pendingFiles_.isEmpty())
            QCoreApplication::postEvent(this, new ExportFinishedEvent());
        pendingFiles_ += static_cast<QFileOpenEvent*>(event)->file();
        return true;
    }
    if (event->type() == static_cast<QEvent::Type>(kExportFinishedEvent)) {
        // The list is emptied before the signal goes out, so a file that arrives while receivers
        // run starts a new batch.
        const QStringList files = std::exchange(pendingFiles_, QStringList());
        emit signalExportFinished(files);
    }
    return QApplication::event(event);
}

void installCoreTranslator()
{
    qel::intl::set_gettext_provider(std::make_unique<_translator>("en"));
    g_messageLanguage = 0;
}

int messageLanguage()
{
    return g_messageLanguage;
}

void configureProcessHeap()
{
    mallopt(M_TOP_PAD, 4 << 20);
    // The bounds the C library's adaptive threshold would reach by itself (64-bit): blocks below
    // 32 MB from the heap, and the heap top trimmed only above twice that.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
