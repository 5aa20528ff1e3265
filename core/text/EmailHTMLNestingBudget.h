#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace halvic::html {

// The HTML parser's tree construction looks through the open elements (scope checks, end
// tags that close nothing) and through the formatting elements it reopens, so its cost grows
// with their depth: a body of a million nested tags would take minutes. Like the web view,
// which nests no deeper than 512, the tokeniser keeps the depth bounded: it follows which
// elements are open closely enough to count them, from above (formatting elements that an
// end tag closed on the way are still counted until a cell ends or their own end tag comes,
// since the parser reopens them), and drops the tags that would nest deeper than the bound,
// keeping their content.
class NestingBudget
{
public:
    static constexpr qsizetype maximumDepth = 512;
    // Each reopened formatting element is written again in every block it reaches, so their
    // number bounds how much larger the output can grow than the input.
    static constexpr qsizetype maximumReopened = 64;

    // `length`: the length of the text read, which bounds how much reopening is allowed.
    explicit NestingBudget(qsizetype length)
        : m_reopenBudget(4 * length + 4096)
    {
    }

    // False when the element would nest too deep, or when the reopening allowed is spent; its
    // tag is then left out. `attributes`: the attributes as they are written, each
    // ` name="value"`, which tell formatting elements apart.
    bool open(const QString &name, bool selfClosing, QStringView attributes);
    // An end tag. That of a formatting element is read as the parser reads it: a block opened
    // inside the element stays open, and the element is closed and opened again inside it
    // (so a body that misnests formatting across blocks nests as deep as the parser has it).
    void close(const QString &name);

    // Text is written: the parser reopens there the formatting elements a block left open.
    void content();
    // Once the elements reopened would have written (and made the parser build) more than a few
    // times the text read, no tag is kept after them: ending the reopening takes an end tag
    // the parser might read as closing something else, so the rest is written as text alone.
    bool exhausted() const { return m_reopened > m_reopenBudget; }

private:
    struct Open
    {
        QString name;
        QString formattingKey; // name and attributes of a formatting element
        qsizetype formattingId; // the same for alike formatting elements, or -1
        bool foreignContent; // whether what it holds is read as SVG or MathML
        qsizetype lingeringOutside; // formatting elements reopened around a cell, restored when it ends
        // Where the paragraph a block would close sits (this one or one below it with no button
        // or scope boundary between), or -1: fixed while the element is open, since only those
        // above it come and go, so a block learns it without walking down the open elements.
        qsizetype paragraphInScope = -1;
        qsizetype nameId = -1;
        // An SVG or MathML element: a cell, item or row of that name is none to the parser.
        bool foreignElement = false;
        // A formatting element's place in the parser's list of them: later ones are found first.
        qsizetype order = -1;
        // Read once from the name, for the walks down the open elements.
        bool scopeBoundary = false;
        bool cell = false;
        bool special = false; // the parser's special elements, and a few more
    };

    struct Lingering
    {
        QString key;
        qsizetype id;
        qsizetype order;
    };

    // What `open` may have to undo: the state before the start tag was read.
    struct Checkpoint
    {
        QList<Lingering> lingering;
        qsizetype lingeringFloor;
        bool reopenPending;
        qsizetype reopened;
    };

    // The element a kept start tag opens, where the elements open now stand.
    Open entryFor(const QString &name, QStringView attributes, bool foreign, bool formatting);
    // A new paragraph, list item, option, cell or row closes the one before it, and so does a
    // block a paragraph, as the parser does; only where the parser certainly does, so that the
    // count never falls short.
    void closeImplicitly(QStringView name);
    // Closes the open element at `index` by its end tag, and those above it by the way.
    void closeThrough(qsizetype index);
    Checkpoint checkpoint();
    void restore(const Checkpoint &checkpoint);
    // `implicitly`: closed by the end of another element rather than by its own end tag.
    void pop(bool implicitly = true);
    // Adds `delta` to the count of each formatting element the innermost cell reopens.
    void countAlike(qsizetype delta);
    // The parser's adoption of the formatting element named `name` (its end tag, or the start
    // tag of an a or a nobr while one is open), round by round as the parser runs it: the
    // element the parser finds last of its name is closed; where a block was opened inside it,
    // the block stays open in its place and a copy of the element opens inside the block, which
    // counts as reopened; what stands between them closes, but formatting.
    void adopt(const QString &name);
    // The formatting element of that name the parser finds: an index into m_open or (lingering)
    // into m_lingering, or -1 for none.
    struct Found
    {
        qsizetype open = -1;
        qsizetype lingering = -1;
    };
    Found lastFormatting(const QString &name) const;
    void removeOpen(qsizetype index);
    void removeLingering(qsizetype index);
    // Where each element open from `from` up finds the paragraph a block would close.
    void settleParagraphs(qsizetype from);
    // The characters a formatting element's copy writes: its start tag and its end tag.
    static qsizetype writtenSize(const QString &formattingKey);

    static bool closesParagraph(QStringView name);
    static bool isScopeBoundary(QStringView name);
    static bool isSpecial(QStringView name);
    // A cell and what else starts a list of formatting elements of its own.
    static bool isCell(const Open &open) { return open.cell; }
    static bool isFormatting(QStringView name);
    // `attributes`: as written, each ` name="value"`.
    static bool breaksOutOfForeignContent(QStringView name, QStringView attributes);

    QList<Open> m_open;
    // Each name has an id, and m_count the number open of each: elements closed and restored
    // again and again are counted without hashing their names each time.
    QHash<QString, qsizetype> m_nameIds;
    QList<qsizetype> m_count;
    // The last tag left out, and the count of changes to the state when it was.
    struct LeftOut
    {
        QString name;
        QString attributes;
        bool selfClosing = false;
        quint64 generation = 0;
    };
    LeftOut m_leftOut{QString(), QString(), false, ~quint64(0)};
    quint64 m_generation = 0; // changes to the state so far

    QList<Lingering> m_lingering; // formatting elements the parser will reopen, oldest first
    // Alike formatting elements share an id; the parser keeps at most three alike to reopen,
    // and m_alike counts those above m_lingeringFloor for each id, so that a closed element
    // learns it without comparing its name and attributes with every one lingering.
    QHash<QString, qsizetype> m_formattingIds;
    QList<qsizetype> m_alike;
    QList<Open> m_popped; // closed by the start tag being read, to be restored if it is left out
    qsizetype m_nextOrder = 0; // the place in the list of formatting elements of the next one
    qsizetype m_lingeringFloor = 0; // where those of the innermost cell begin
    bool m_reopenPending = false; // an element was closed since the formatting was last reopened
    qsizetype m_reopened = 0; // characters the reopened elements would write, from above
    qsizetype m_reopenBudget;
};

} // namespace halvic::html
