#pragma once
// Texts the main window shows and files it keeps: playing times, the status bar's summary of
// the segments, the "Last.list" file.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace zentova::app {

// "HH:MM:SS.hh" (hours may have more digits; hundredths truncated). 4294967295, the 32-bit
// error value, counts as 0. Negative values count as 0.
QString FormatMilliseconds(std::int64_t ms);

// Seconds to whole milliseconds, rounded to the nearest, ties to even.
std::int64_t SecondsToMilliseconds(double seconds);

// The status bar's summary of the segments, e.g. "71 segments, 0:33:52 loud (96 % of the
// file)": how many there are, their total length (H:MM:SS, whole seconds cut down) and its
// share of the file's length (a whole percent, rounded; 0 for a file of no length).
QString SegmentSummaryText(std::size_t count, double loudSeconds, double fileSeconds);

// "Last.list": UTF-16 little-endian with a byte-order mark, every line ended by CR LF.
QByteArray EncodeFileList(const QStringList& paths);
// Reads by the byte-order mark (UTF-16 LE/BE, UTF-8; none: the locale's 8-bit encoding);
// lines end at CR, LF or CR LF. Empty lines are dropped.
QStringList DecodeFileList(const QByteArray& bytes);

// The extension check for dropped files: ".mp4", ".m4a", ".m4b", ".m4v" in any case, taken
// from the last "." of the path.
bool IsAcceptedDropExtension(const QString& path);

}  // namespace zentova::app
