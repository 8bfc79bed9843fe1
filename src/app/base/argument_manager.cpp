#include "base/argument_manager.h"

#include "base/argument_handler.h"
#include "base/input_file.h"
#include "base/nvt_core_lib.h"

#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QTextStream>

namespace {

constexpr char k_optionFileSuffix[] = ".lrexportdata";

} // namespace

ArgumentManager::ArgumentManager(QObject* parent)
    : QObject(parent)
{
    const auto add = [this](const char* option, const char* group, const QVariant& value) {
        table_.insert(QLatin1String(option), Option { value, QLatin1String(group) });
    };
    add("-align_source_off", "Aligning", false);
    add("-align_source_on", "Aligning", true);
    add("-wb_default", "White Balance", 0);
    add("-wb_as_shot", "White Balance", 1);
    add("-wb_manual", "White Balance", 2);
    add("-ga_natural", "Reduce Ghost Artifact", 0);
    add("-ga_sharp_edges", "Reduce Ghost Artifact", 1);
    add("-ga_smooth_edges", "Reduce Ghost Artifact", 2);
    add("-autorun_merge", "Autorun", true);
    add("-reimport", "Reimport", true);
    add("-filename", "File Name", QString());
    add("-format", "Format", QString());
    add("-lr_communicator_file", "Communicator File", QString());
    add("-base_dir", "Base Dir", QString());
}

void ArgumentManager::readOptionFile(const QString& path)
{
    // Binary mode: the text stream ends lines at LF or CR LF itself, while a device in text
    // mode would drop every 0x0D byte, which breaks UTF-16 files from Windows hosts.
    // A named pipe or a device in its place is neither waited on nor removed.
    QFile file;
    if (openInputFile(file, path)) {
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        stream.setAutoDetectUnicode(true);
        while (!stream.atEnd()) {
            const QString line = stream.readLine();
            if (line.startsWith(QLatin1Char('-')))
                options_ += line;
        }
        file.close();
    }
    // The host hands the file over: it is ours to remove once read (or found unreadable).
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

bool ArgumentManager::isValuedOption(const QString& argument) const
{
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return argument.startsWith(QLatin1Char('-')) && equals > 0 && table_.contains(argument.left(equals));
}

void ArgumentManager::parse(const QStringList& arguments)
{
    files_.clear();
    unusable_.clear();
    options_.clear();
    values_.clear();
    passedOver_.clear();
    notices_.clear();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.endsWith(QLatin1String(k_optionFileSuffix)))
            readOptionFile(argument);
        else if (isValuedOption(argument))
            options_ += argument; // "-filename=shot.tif" names the result, it is no input image
        else if (NVTCoreLib::isSupportedInputFile(argument))
            files_ += argument;
        else if (argument.startsWith(QLatin1Char('-')))
            options_ += argument;
        else if (i > 0 && !argument.isEmpty())
            unusable_ += argument; // the first argument is the program itself
    }
    for (const QString& option : std::as_const(options_)) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            const Option entry = table_.value(option.left(equals));
            values_.insert(entry.group, QVariant(option.mid(equals + 1)));
        } else {
            const Option entry = table_.value(option);
            values_.insert(entry.group, entry.value);
        }
    }
    parsed_ = true;
}

bool ArgumentManager::handle(const QStringList& arguments, bool flag)
{
    parse(arguments);
    if (checkParsed && !checkParsed())
        return false;
    bool result = false;
    for (ArgumentHandler* handler : std::as_const(handlers_))
        result = handler->handleArguments(flag) || result;
    if (handled)
        handled();
    return result;
}

void ArgumentManager::passOver(const QString& path, const QString& reason, bool notMerged)
{
    dropFile(path);
    passedOver_.append({ path, reason, notMerged });
}

void ArgumentManager::dropFile(const QString& path)
{
    // A handler may name the file by its absolute path (a merge does) while the host gave it
    // relative to the working folder.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    files_.removeIf([&absolute](const QString& file) { return QFileInfo(file).absoluteFilePath() == absolute; });
}

void ArgumentManager::addNotice(const QString& text)
{
    if (!text.isEmpty())
        notices_.append(text);
}

QString ArgumentManager::report() const
{
    QStringList blocks;
    if (!passedOver_.isEmpty())
        blocks += passedOverLines(passedOver_);
    blocks += notices_;
    return blocks.join(QStringLiteral("\n\n"));
}

void ArgumentManager::registerHandler(ArgumentHandler* handler)
{
    handlers_.append(handler);
    handler->setArgumentManager(this);
}

void ArgumentManager::unregisterHandler(ArgumentHandler* handler)
{
    handlers_.removeAll(handler);
}

QVariant ArgumentManager::value(const QString& group) const
{
    if (!parsed_)
        return QVariant(false);
    return values_.value(group, QVariant(false));
}
