#pragma once

#include <QtCore/QStringView>

namespace halvic::html {

/// What the sanitiser does with an element, by its name.
enum class ElementRule {
    keep,
    dropWithContent, // raw text that runs script, holds a document, or is never shown
    dropTags, // the element acts (plug-in, frame, submission, refresh, base) but its content may be read
    keepAsText, // raw text shown as written
    keepEscaped, // text-only content (entities decoded); kept with every "<" escaped
};

/// The rule of the element named `lowerName` (in ASCII lower case).
ElementRule ruleFor(QStringView lowerName);

} // namespace halvic::html
