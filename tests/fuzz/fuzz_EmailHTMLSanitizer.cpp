// Feeds arbitrary bodies to the HTML sanitiser and stops at the first output that a conforming
// HTML parser, reading it where the thread page puts a body, finds active: an element that runs
// script or loads a document (a frame, an object), or an event handler attribute. Every output
// must also be a fixed point: sanitised again it stays as it is, and come out in time and at a
// size proportional to the input's: the parser's own work can grow with the square of a tag's
// attributes or with the formatting it reopens, and the output with it.
//
// The first byte chooses how the rest is read: as UTF-8 (what most mail decodes to) or as
// UTF-16, which also reaches the sanitiser with lone surrogates.

#include "core/text/EmailHTMLSanitizer.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <gumbo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool isActiveElement(const GumboElement &element)
{
    switch (element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_FORM: return true;
    default: return false;
    }
}

// The attribute's name in lower case.
std::string readName(const char *name)
{
    std::string read;
    for (const char *c = name; *c; ++c)
        read += char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return read;
}

bool holdsNul(const GumboStringPiece &text)
{
    return text.data && text.length > 0 && std::memchr(text.data, '\0', text.length);
}

// What is active in `html`, or an empty string.
std::string activePart(const QString &html)
{
    const QByteArray document =
        "<!DOCTYPE html><html><head></head><body><div>" + html.toUtf8() + "</div></body></html>";
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, document.constData(), size_t(document.size()));
    std::string finding;
    std::vector<const GumboNode *> pending{output->root};
    while (!pending.empty() && finding.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &element = node->v.element;
        if (isActiveElement(element))
            finding = std::string("element ") + gumbo_normalized_tagname(element.tag);
        // A NUL in a name is dropped by some parsers and replaced by others: none may be written.
        // An element the parser made itself (a tbody, a copy it reopens) has no source text.
        GumboStringPiece tagName = element.original_tag;
        gumbo_tag_from_original_text(&tagName);
        if (holdsNul(tagName))
            finding = "a NUL in a tag name";
        for (unsigned i = 0; i < element.attributes.length && finding.empty(); ++i) {
            const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            if (readName(attribute->name).rfind("on", 0) == 0)
                finding = std::string("handler ") + attribute->name;
            if (holdsNul(attribute->original_name))
                finding = "a NUL in an attribute name";
        }
        for (unsigned i = 0; i < element.children.length; ++i)
            pending.push_back(static_cast<const GumboNode *>(element.children.data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return finding;
}

// The text with its controls (a NUL first of all) shown as escapes.
QByteArray printable(const QString &text)
{
    QByteArray shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.isSurrogate())
            shown += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        else
            shown += QString(c).toUtf8();
    }
    return shown;
}

// The processor time this thread has used, in microseconds: unlike the clock on the wall, it
// does not grow with the load of the machine.
qint64 threadMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[noreturn]] void fail(const char *what, const QString &input, const QString &output)
{
    std::fprintf(stderr, "%s\ninput:  %s\noutput: %s\n", what, printable(input).constData(),
                 printable(output).constData());
    std::abort();
}

// Bodies of these lengths are sanitised again repeated this many times: long enough for the
// square of the length to show, short enough to keep the instrumented runs quick.
constexpr qsizetype growthCheckedFrom = 4096;
constexpr qsizetype growthCheckedUpTo = 16384;
constexpr qsizetype growthFactor = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 1024 * 1024)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    const QString input = data[0] & 1
        ? QString(reinterpret_cast<const QChar *>(QByteArray(bytes, length).constData()), length / 2)
        : QString::fromUtf8(bytes, length);
    const qint64 started = threadMicroseconds();
    const QString output = halvic::sanitizedDisplayHTML(input);
    const qint64 elapsed = threadMicroseconds() - started;
    // Generous for an instrumented build: the shapes whose work grew with the square of their
    // length took seconds at this size.
    if (elapsed > 1000000 + 10 * qint64(size))
        fail(QByteArray("slow: " + QByteArray::number(elapsed / 1000) + " ms").constData(), input, output);
    if (output.size() > 16 * input.size() + 8192)
        fail(QByteArray("output of " + QByteArray::number(output.size()) + " characters").constData(), input, output);
    const std::string active = activePart(output);
    if (!active.empty())
        fail(active.c_str(), input, output);
    const QString again = halvic::sanitizedDisplayHTML(output);
    if (again != output)
        fail(QByteArray("not a fixed point; again: " + printable(again)).constData(), input, output);
    // At the sizes tried here, work that grows with the square of the length still fits the
    // bound above; the same body sixteen times over shows it. Where the parser nested misnested
    // formatting one block deeper with each while the count of open elements closed it, 12 KB
    // sixteen times over took 165 times as long as once, in an optimised build.
    if (input.size() >= growthCheckedFrom && input.size() <= growthCheckedUpTo) {
        const QString repeated = input.repeated(growthFactor);
        const qint64 repeatedStarted = threadMicroseconds();
        const QString repeatedOutput = halvic::sanitizedDisplayHTML(repeated);
        const qint64 repeatedElapsed = threadMicroseconds() - repeatedStarted;
        if (repeatedElapsed > 2 * growthFactor * elapsed + 200000)
            fail(QByteArray("work grows faster than the input: " + QByteArray::number(elapsed / 1000) + " ms once, "
                            + QByteArray::number(repeatedElapsed / 1000) + " ms sixteen times over")
                     .constData(),
                 input, output);
    }
    return 0;
}
