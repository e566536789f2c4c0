/*
 * Builds a TGraphFont value from a font family, a point size and a separate colour.
 */
#include "graph/GraphTypes.h"

namespace zentova::graph {

TGraphFont MakeGraphFont(const QString& family, int pointSize, const QColor& color) {
  TGraphFont font;
  font.Font = QFont(family);
  font.Font.setPointSize(pointSize);
  font.Color = color;
  return font;
}

}  // namespace zentova::graph
