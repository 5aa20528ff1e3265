#pragma once

#include <QtCore/QString>

namespace halvic::html {

// The tokeniser's output parsed as the content of a page's body and written back whole. (As a
// document rather than a fragment: gumbo's fragment mode keeps an img or a p inside SVG,
// where the web view ends the SVG.)
QString balanced(const QString &html);

} // namespace halvic::html
