#pragma once
// The GUI's printf-style debug trace. Each line goes to an outside trace viewer listening on
// the local socket "Traxelon"; without a viewer a call returns at once and formats nothing.

#include <QByteArray>
#include <QString>

#include <cstdint>

/// Name of the viewer's local socket server.
inline constexpr char kTraxelonServer[] = "Traxelon";
/// Tag that starts every packet, by which the viewer recognises trace lines.
inline constexpr quint32 kTraxelonTag = 31337;
/// Longest line in UTF-16 units, the terminating null included; longer texts are cut.
inline constexpr int kTraxelonLineLimit = 1024;

/// Formats the UTF-8 printf format with its arguments and sends "{P:<pid> T:<tid>} | <text>"
/// to the viewer. Any thread may call it; it never throws.
void traxelonTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The line for a message: the prefix with the process and thread ids, then the message,
/// cut to kTraxelonLineLimit - 1 UTF-16 units.
QString traxelonLine(qint64 processId, qint64 threadId, const QString& message);

/// The bytes sent for a line: the tag (32-bit little-endian), the byte count of the text
/// (32-bit little-endian; (n + 1) x 2 for n units), then the text in UTF-16LE with its
/// terminating null.
QByteArray traxelonPacket(const QString& line);

/// Hands a core trace text to traxelonTrace; the sink the application installs in the core.
void traxelonCoreSink(const char* text) noexcept;
