/*
 * Builds the texts and bytes the main window shows and stores: playing times, the status bar's
 * segment summary and the path list file, and it checks the extensions of dropped files. Each
 * function stands alone. TwoDigits is the only shared helper. EncodeFileList writes the format
 * that DecodeFileList reads back.
 */
#include "app/TextFormats.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace zentova::app {

namespace {
// Pads only single digits; larger values keep every digit, so 123 hours gives "123".
QString TwoDigits(std::int64_t value) {
  return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
}
}  // namespace

QString FormatMilliseconds(std::int64_t ms) {
  if (ms == 4294967295LL || ms < 0) ms = 0;
  const std::int64_t t = ms / 1000;
  const std::int64_t hours = t / 3600;
  // Worked example: ms = 3723456 gives t = 3723, hours 1, minutes (3723 - 3600) / 60 = 2, seconds
  // 3 and hundredths 456 / 10 = 45, so the result is "01:02:03.45".
  const std::int64_t minutes = (t - hours * 3600) / 60;
  const std::int64_t seconds = t - hours * 3600 - minutes * 60;
  const std::int64_t hundredths = (ms - t * 1000) / 10;
  return TwoDigits(hours) + ':' + TwoDigits(minutes) + ':' + TwoDigits(seconds) + '.' + TwoDigits(hundredths);
}

std::int64_t SecondsToMilliseconds(double seconds) {
  return static_cast<std::int64_t>(std::nearbyint(seconds * 1000.0));  // default rounding: ties to even
}

QString SegmentSummaryText(std::size_t count, double loudSeconds, double fileSeconds) {
  loudSeconds = std::max(loudSeconds, 0.0);
  // The clamp above keeps the fields non-negative. The cast cuts off the fraction, so 2032.7 s
  // becomes 2032 and then "0:33:52"; the hours here are not padded.
  const auto seconds = static_cast<std::int64_t>(loudSeconds);
  const QString loud = QString::number(seconds / 3600) + ':' + TwoDigits(seconds / 60 % 60) + ':' + TwoDigits(seconds % 60);
  // The guard avoids a division by zero. For example, 2032.7 s of 2117.4 s is about 0.96, which
  // rounds to 96.
  const double share = fileSeconds > 0 ? std::round(loudSeconds / fileSeconds * 100) : 0;
  return QString::number(count) + (count == 1 ? QStringLiteral(" segment, ") : QStringLiteral(" segments, ")) + loud +
         QStringLiteral(" loud (") + QString::number(static_cast<long long>(share)) + QStringLiteral(" % of the file)");
}

QByteArray EncodeFileList(const QStringList& paths) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QString& path : paths) {
    const QString line = path + QStringLiteral("\r\n");
    for (const QChar c : line) {
      const char16_t unit = c.unicode();
      // Low byte first, so 'A' (U+0041) becomes 0x41 0x00. A character outside the BMP is two
      // UTF-16 units here, and each is written separately.
      bytes.append(static_cast<char>(unit & 0xFF));
      bytes.append(static_cast<char>(unit >> 8));
    }
  }
  return bytes;
}

QStringList DecodeFileList(const QByteArray& bytes) {
  QString text;
  // Only data with a byte-order mark goes through QStringDecoder, which picks the encoding from
  // that mark; the Utf8 fallback covers an empty result.
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xEF\xBB\xBF")) {
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    text = decoder(bytes);
  } else {
    text = QString::fromLocal8Bit(bytes);
  }
  // A leftover U+FEFF would otherwise end up at the start of the first path.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\r' || c == '\n') {
      if (!line.isEmpty()) lines << line;
      line.clear();
      // CR LF is consumed as one break, and blank lines never reach the list, so "a\r\n\r\nb"
      // gives ["a", "b"].
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A final line without an ending is still kept.
  if (!line.isEmpty()) lines << line;
  return lines;
}

bool IsAcceptedDropExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  // Only the part after the last dot is compared. In "C:\dir.v2\book" the dot sits in a folder
  // name, so the extension is ".V2\BOOK" and the path is rejected.
  const QString extension = path.mid(dot).toUpper();
  return extension == QLatin1String(".MP4") || extension == QLatin1String(".M4A") ||
         extension == QLatin1String(".M4B") || extension == QLatin1String(".M4V");
}

}  // namespace zentova::app
