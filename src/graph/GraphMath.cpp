/*
 * Pure helpers for the graph display: view clamping, mapping mouse pixels to positions, scroll-bar
 * scaling, zoom anchors and animated views, playback following, and number and memory-size text.
 * Positions are doubles in the item's unit. Zoom anchors and several helpers work in fractions of
 * the item length, where 0 is the start and 1 the end. ZoomToRangeAnchor and ShowAllAnchor produce
 * an anchor and view fraction, AnchoredPosition turns them back into a position, and AnimatedView
 * blends between two views around such an anchor. FloatToStrF formats through an internal TDecimal
 * of rounded digits and a decimal exponent.
 */
#include "graph/GraphMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace zentova::graph::math {

double VisibleLength(double length, double zoom) { return length / zoom; }

// The upper bound is Length - Length / Zoom. With Zoom below 1 that bound is negative and the
// result is 0.
double ClampPosition(double position, double length, double zoom) {
  if (position < 0) position = 0;
  const double last = length - length / zoom;
  if (position > last) position = last;
  return position < 0 ? 0 : position;
}

double ClampZoom(double zoom) { return zoom < 1 ? 1 : zoom; }

// The value is position + baseLength * (x / span) / zoom. For example, position 0, baseLength 100,
// zoom 2, width 102 and x 50 give 25. The tolerance is the value minus the position 5 pixels
// further over the full width: 25 - 26.96, about -1.96. A zero length returns the default result.
MouseMapping MouseToPosition(double position, double length, double baseLength, double zoom, int x, int width) {
  MouseMapping result;
  if (length == 0) return result;
  x = std::max(x, 0);
  // The view spans width - 2 pixels; a panel too narrow for that spans one.
  const double span = std::max(width - 2, 1);
  const double full = std::max(width, 1);
  const double b = baseLength * zoom;
  result.value = position + b * (x / span) / (zoom * zoom);
  if (result.value > length) result.value = length;
  result.tolerance = result.value - (position + b * ((x + 5) / full) / (zoom * zoom));
  return result;
}

// True when the marker lies strictly between value + tolerance and value - tolerance. That window
// is non-empty only for a negative tolerance, which MouseToPosition gives.
bool MarkerHit(double markerPosition, double value, double tolerance) {
  return value + tolerance < markerPosition && markerPosition < value - tolerance;
}

// Scales by 100 before truncating. For example, 3 lanes with y 50 in height 100 give 150, then
// lane 1. Negative y counts as 0, and a non-positive height gives lane 0.
int LaneAt(int laneCount, int y, int height) {
  if (height <= 0) return 0;
  const double scaled = laneCount * (static_cast<double>(std::max(y, 0)) / height * 100);
  return TruncToInt(scaled) / 100;
}

// x is a fraction of the length. For example, length 100, x 0.5, position 25 and visible length 50
// give 0.5, the middle of the view.
double ViewFraction(double x, double length, double position, double visibleLength) {
  if (length == 0 || visibleLength == 0) return 0;
  return (length * x - position) / visibleLength;
}

// Truncates toward zero: 7.3 on grid 2 gives 6, and -7.3 gives -6. A grid of 0, a negative grid or
// NaN returns x unchanged.
double SnapToGrid(double x, double grid) {
  if (!(grid > 0)) return x;
  return std::trunc(x / grid) * grid;
}

// Caps the zoom once zoom * 1000 would no longer fit an int.
double LimitZoom(double zoom, bool integerBar) {
  if (integerBar && std::trunc(zoom * 1000) >= 2147483647.0) return kIntegerBarZoomLimit;
  return zoom;
}

// Step 0 gives 1 - scale and step `steps` gives 1. For example, steps 10, step 5, exponent 2 and
// scale 1 give 0.75.
double EaseOut(int step, double exponent, double scale, int steps) {
  if (steps <= 0) return 1;
  return 1 - scale * std::pow(static_cast<double>(steps - step) / steps, exponent);
}

// Maps 0 .. max onto 0 .. max - pageSize. With max 1000 and page 100, 500 becomes 450, and
// DisplayToFlatPosition maps 450 back to 500.
double FlatToDisplayPosition(double flatPosition, double max, double pageSize) {
  if (max == 0) return 0;
  return flatPosition * (max - pageSize) / max;
}

double DisplayToFlatPosition(double position, double max, double pageSize) {
  if (max == pageSize) return 0;
  return position * max / (max - pageSize);
}

// Clamping before the cast avoids an out-of-range conversion, which is undefined behaviour. NaN
// gives 0.
int TruncToInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

// nearbyint follows the current rounding mode, by default ties to even, so 2.5 gives 2.
int RoundToInt(double value) { return TruncToInt(std::nearbyint(value)); }

// Keeps the old position's share of the old maximum. For example, old max 1000, old position 250
// and a new max of 2000 give 500. A zoom of 1 or less, or NaN, returns the default range.
ScrollRange RescaleScrollBar(double zoom, double oldMax, double oldPosition, bool integerBar) {
  ScrollRange range;
  if (!(zoom > 1)) return range;  // Max 1000, position 0
  range.max = integerBar ? TruncToInt(zoom * kScrollBarUnitsPerView) : std::trunc(zoom * kScrollBarUnitsPerView);
  range.position = 0;
  if (oldPosition > 0 && oldMax > 0) {
    const double ratio = oldPosition / oldMax;
    range.position = integerBar ? TruncToInt(range.max * ratio) : std::trunc(range.max * ratio);
  }
  // An integer bar holds position + page within max. Other bars only hold the position at max.
  if (integerBar) {
    if (range.position + kScrollBarPage > range.max) range.position = range.max - kScrollBarPage;
  } else if (range.position > range.max) {
    range.position = range.max;
  }
  return range;
}

// Finds the length fraction that sits at the same view fraction k in both the current window and
// the target window, so zooming around it lands exactly on start .. end. For example, length 100,
// view 0 .. 100 and target 20 .. 40 give k = 0.2 / 0.8 = 0.25, anchor 0.25 and place 0.25.
ZoomAnchor ZoomToRangeAnchor(double start, double end, double length, double position, double visibleLength) {
  ZoomAnchor anchor;
  if (length == 0 || visibleLength == 0) return anchor;
  const double s = start / length;
  const double f = (end - start) / length;
  const double p = position / length;
  const double r = (position + visibleLength) / length;
  const double denominator = r - f - p;  // (VL - (end - start)) / L
  // Windows of (nearly) equal length: the anchor would run off to infinity.
  if (std::abs(denominator) <= 1e-9 * std::max(std::abs(r - p), std::abs(f))) return anchor;
  const double k = (s - p) / denominator;
  anchor.defined = true;
  // Here place equals k, as ViewFraction recovers it from the anchor.
  anchor.anchor = s + f * k;
  anchor.place = ViewFraction(anchor.anchor, length, position, visibleLength);
  return anchor;
}

// For example, selection 20 .. 40 of length 100 gives anchor 0.2 + 0.2 * 0.3 = 0.26. The place is
// its fraction in the current view.
ZoomAnchor ShowAllAnchor(double selectionStart, double selectionEnd, double length, double position,
                         double visibleLength) {
  ZoomAnchor anchor;
  if (length == 0) return anchor;
  const double s = selectionStart / length;
  const double f = (selectionEnd - selectionStart) / length;
  anchor.defined = true;
  anchor.anchor = s + f * (s + f / 2);
  anchor.place = ViewFraction(anchor.anchor, length, position, visibleLength);
  return anchor;
}

// The position that puts length fraction anchor at view fraction place. For example, length 100,
// anchor 0.25, visible length 20 and place 0.25 give 20.
double AnchoredPosition(double length, double anchor, double visibleLength, double place) {
  return length * anchor - visibleLength * place;
}

// A zero, negative or NaN duration gives 1, so the animation jumps to its end.
double AnimationFraction(const TViewAnimation& animation, double now) {
  if (!(animation.duration > 0)) return 1;
  return std::clamp((now - animation.start) / animation.duration, 0.0, 1.0);
}

TView AnimatedView(const TViewAnimation& animation, double length, double now) {
  const double f = AnimationFraction(animation, now);
  if (f >= 1) return animation.to;
  if (f <= 0) return animation.from;
  // Ease-out weights the start: at f 0.5 the weight is 0.75.
  const double w = animation.easing == TEasing::EaseOut ? 1 - (1 - f) * (1 - f) : f;
  TView view;
  view.zoom = animation.from.zoom + w * (animation.to.zoom - animation.from.zoom);
  auto anchored = [&](double zoom) {
    return AnchoredPosition(length, animation.anchor, VisibleLength(length, zoom), animation.place);
  };
  // The anchored position, corrected by what it misses at either end, blended as the zoom is.
  const double startError = animation.from.position - anchored(animation.from.zoom);
  const double endError = animation.to.position - anchored(animation.to.zoom);
  view.position = ClampPosition(anchored(view.zoom) + (1 - w) * startError + w * endError, length, view.zoom);
  return view;
}

// A negative delta uses the out multiplier. For example, zoom 2 with 0.75 gives 1.5, while zoom
// 1.2 would give 0.9 and is raised to 1.
double WheelTargetZoom(double zoom, int wheelDelta, double inMultiplier, double outMultiplier) {
  const double target = zoom * (wheelDelta < 0 ? outMultiplier : inMultiplier);
  return target < 1 ? 1 : target;
}

// Centres the playback point while more than half a view remains after it. For example, length 100
// and zoom 4 give a half view of 12.5, so playback at 50 moves to 37.5 while playback at 90 does
// not move. NaN leaves the view in place.
FollowStep FollowPlayback(double length, double zoom, double playbackPosition) {
  FollowStep step;
  if (length == 0) return step;
  const double r = playbackPosition / length;
  const double half = VisibleLength(length, zoom) / 2;
  if (!(length - length * r > half)) return step;
  step.move = true;
  step.fraction = r;
  step.position = std::max(0.0, length * r - half);
  return step;
}

// Sizes under 1024 are whole bytes. For example, 1048576000 bytes is 1000 MB, which has four
// integer digits and so no rounding decimals, and prints as "1000.00 MB". YB is the largest unit.
QString FormatMemorySize(double bytes, const QString& decimalPoint) {
  if (bytes < 1024) return QString::number(static_cast<long long>(bytes)) + QStringLiteral(" Byte");
  static constexpr std::array<const char*, 8> kUnits{" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
  double value = bytes / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // Four significant digits, then two decimals.
  const int integerDigits = value >= 1 ? static_cast<int>(std::floor(std::log10(value))) + 1 : 1;
  const int decimals = std::max(0, 4 - integerDigits);
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  QString text = QString::number(rounded, 'f', 2);
  text.replace(QLatin1Char('.'), decimalPoint);
  return text + QLatin1String(kUnits[unit]);
}

namespace {

// The decimal digits of |value| rounded to `precision` significant digits, and where the point
// goes: value = 0.d1d2d3... x 10^exponent (d1 != 0 unless the value is 0).
// Single digits are set with assign(1, '0'): GCC 12 misreads `= "0"` in these functions, once
// inlined, as an overlapping copy (-Wrestrict) in optimised builds.
struct TDecimal {
  std::string digits;
  int exponent = 0;
  bool negative = false;
};

// snprintf's %e rounds to `precision` significant digits. The point is dropped and the exponent
// raised by one. For example, 123.45 at precision 3 prints "1.23e+02", giving digits "123" and
// exponent 3. Zero and non-finite values give "0" with exponent 1.
TDecimal Decimal(double value, int precision) {
  TDecimal d;
  d.negative = std::signbit(value) && value != 0;
  if (value == 0 || !std::isfinite(value)) {
    d.digits.assign(1, '0');
    d.exponent = 1;
    return d;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", precision - 1, std::fabs(value));
  // "d.ddddde+XX"
  const std::string s = text;
  const std::size_t e = s.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.digits += s[i];
  }
  d.exponent = std::stoi(s.substr(e + 1)) + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// For example, exponent -3 with two minimum digits gives "E-03", and exponent 5 with alwaysSign
// gives "E+5".
QString ExponentText(int exponent, int minimumDigits, bool alwaysSign) {
  QString text = exponent < 0 ? QStringLiteral("-") : (alwaysSign ? QStringLiteral("+") : QString());
  QString number = QString::number(std::abs(exponent));
  while (number.size() < minimumDigits) number.prepend(QLatin1Char('0'));
  return QStringLiteral("E") + text + number;
}

// d.ddd with the digits as they are (trailing zeros already dropped or padded by the caller).
QString Scientific(const TDecimal& d, QChar point, int minimumExponentDigits, bool alwaysSign) {
  QString text = d.negative ? QStringLiteral("-") : QString();
  text += QLatin1Char(d.digits[0]);
  if (d.digits.size() > 1) text += point + QString::fromStdString(d.digits.substr(1));
  return text + ExponentText(d.exponent - 1, minimumExponentDigits, alwaysSign);
}

// The integer and fraction digits of d with `decimals` decimals (padded with zeros).
std::pair<std::string, std::string> FixedParts(const TDecimal& d, int decimals) {
  std::string whole;
  std::string fraction;
  for (int i = 0; i < d.exponent; ++i) whole += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  if (whole.empty()) whole.assign(1, '0');
  for (int i = d.exponent; static_cast<int>(fraction.size()) < decimals; ++i) {
    fraction += i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  }
  return {whole, fraction};
}

}  // namespace

QString FloatToStrF(double value, TFloatFormat format, int precision, int digits, const QLocale& locale) {
  precision = std::clamp(precision, 1, 18);
  // Only the first character of the locale's decimal point is used, and '.' when it has none.
  const QChar point = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().front();
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  const int exponentDigits = std::clamp(digits, 0, 4);

  // Rebuilds the value from its rounded digits as "0.ddd e exponent", then leaves the currency
  // layout to QLocale with `digits` decimals.
  if (format == ffCurrency) {
    const int decimals = std::clamp(digits, 0, 18);
    const TDecimal d = Decimal(value, precision);
    std::string text = d.negative ? "-0." : "0.";
    text.append(d.digits).append("e").append(std::to_string(d.exponent));
    const double rounded = std::stod(text);
    return locale.toCurrencyString(rounded, locale.currencySymbol(), decimals);
  }

  TDecimal d = Decimal(value, precision);
  // Values needing more integer digits than `precision` switch to scientific notation in every
  // remaining format.
  const bool tooLarge = d.exponent > precision;
  if (format == ffExponent) {
    // ffExponent pads the digits to `precision` and always signs the exponent.
    d.digits.resize(static_cast<std::size_t>(precision), '0');
    return Scientific(d, point, exponentDigits, true);
  }
  if (format == ffGeneral) {
    // For example, 1234.5 at precision 3 gives digits "123" and exponent 4 > 3, so "1.23E3".
    // Meanwhile, 123.45 gives "123", with as many decimals as digits remain after the point.
    if (tooLarge || (value != 0 && std::fabs(value) < 0.00001)) return Scientific(d, point, exponentDigits, false);
    auto [whole, fraction] = FixedParts(d, std::max(0, static_cast<int>(d.digits.size()) - d.exponent));
    QString text = d.negative ? QStringLiteral("-") : QString();
    text += QString::fromStdString(whole);
    if (!fraction.empty()) text += point + QString::fromStdString(fraction);
    return text;
  }
  // ffFixed, ffNumber: the decimal digits rounded once more, half away from zero, to `digits`
  // decimals.
  if (tooLarge) return Scientific(d, point, exponentDigits, false);
  const int decimals = std::clamp(digits, 0, 18);
  // keep is the number of digits before the cut. At 0 the first digit alone decides the rounding:
  // 0.006 with 2 decimals becomes 0.01. A negative keep means the value rounds to zero.
  const int keep = d.exponent + decimals;
  if (keep < 0) {
    d.digits.assign(1, '0');
  } else if (keep < static_cast<int>(d.digits.size())) {
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    // The carry runs through the 9s. For example, 0.996 with 2 decimals becomes "00", then "100"
    // with exponent 1, printed as "1.00".
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++d.digits[static_cast<std::size_t>(i)];
      } else {
        d.digits.insert(d.digits.begin(), '1');
        ++d.exponent;
      }
    }
    if (d.digits.empty()) d.digits.assign(1, '0');
  }
  auto [whole, fraction] = FixedParts(d, decimals);
  QString integer = QString::fromStdString(whole);
  if (format == ffNumber && !locale.groupSeparator().isEmpty()) {
    // Inserts the separator every three digits from the right, never in front of the first digit.
    for (qsizetype i = integer.size() - 3; i > 0; i -= 3) integer.insert(i, locale.groupSeparator());
  }
  // A value that rounded to zero loses its minus sign, so -0.001 with 2 decimals prints "0.00".
  const bool zero = d.digits.find_first_not_of('0') == std::string::npos;
  QString text = d.negative && !zero ? QStringLiteral("-") : QString();
  text += integer;
  if (decimals > 0) text += point + QString::fromStdString(fraction);
  return text;
}

}  // namespace zentova::graph::math
