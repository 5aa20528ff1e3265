#include "core/text/EmailHTMLNestingBudget.h"

#include "foundation/IsOneOf.h"

#include <utility>

namespace halvic::html {

bool NestingBudget::open(const QString &name, bool selfClosing, QStringView attributes)
{
    if (exhausted())
        return false;
    // The same tag again where nothing changed since is left out again: a run of paragraphs
    // that would each close the same deep stack costs no more than its length.
    if (m_leftOut.generation == m_generation && m_leftOut.selfClosing == selfClosing && m_leftOut.name == name
        && m_leftOut.attributes == attributes)
        return false;
    bool foreign = !m_open.isEmpty() && m_open.last().foreignContent;
    if (isOneOf(name,
                {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame", u"hr", u"img", u"image",
                 u"input", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"})) {
        if (name == u"hr" && !foreign)
            closeImplicitly(name);
        m_popped.clear();
        return true;
    }
    // A tag left out closes nothing to the parser: what it would have closed is restored.
    const Checkpoint before = checkpoint();
    const auto leaveOut = [&] {
        restore(before);
        m_leftOut = {name, attributes.toString(), selfClosing, m_generation};
        return false;
    };
    if (foreign && breaksOutOfForeignContent(name, attributes)) {
        while (!m_open.isEmpty() && m_open.last().foreignContent)
            pop();
        foreign = false; // the element is HTML, and so is what it holds
    } else if (foreign && selfClosing) {
        return true; // "<path/>" holds nothing in SVG and MathML
    } else if (selfClosing && (name == u"svg" || name == u"math")) {
        // Nor does "<svg/>": the parser closes it at once. Left open in the count, what follows
        // would be read as SVG, and an end tag after it could close more than the parser does.
        content();
        if (exhausted())
            return leaveOut();
        m_popped.clear();
        return true;
    }
    // Inside SVG or MathML a start tag closes nothing: the parser inserts it where it is.
    if (!foreign)
        closeImplicitly(name);
    content();
    if (exhausted())
        return leaveOut();
    if (m_open.size() + m_lingering.size() >= maximumDepth)
        return leaveOut();
    const bool formatting = isFormatting(name);
    if (formatting && m_lingering.size() >= maximumReopened)
        return leaveOut();
    m_popped.clear();
    // The parser ends an open a before it opens another, and a nobr in scope before another.
    // That only closes elements, so whether the tag is kept was told without it.
    if (!foreign && (name == u"a" || name == u"nobr")) {
        adopt(name);
        const Found last = name == u"a" ? lastFormatting(name) : Found();
        if (last.open >= 0)
            removeOpen(last.open);
        else if (last.lingering >= 0)
            removeLingering(last.lingering);
    }
    Open entry = entryFor(name, attributes, foreign, formatting);
    m_open.append(entry);
    ++m_count[entry.nameId];
    ++m_generation;
    if (isCell(entry)) {
        countAlike(-1);
        m_lingeringFloor = m_lingering.size();
    }
    return true;
}

NestingBudget::Open NestingBudget::entryFor(const QString &name, QStringView attributes, bool foreign, bool formatting)
{
    Open entry{name, formatting ? name + u' ' + attributes.trimmed().toString() : QString(), -1, false,
               m_lingering.size()};
    if (formatting) {
        auto id = m_formattingIds.constFind(entry.formattingKey);
        if (id == m_formattingIds.cend())
            id = m_formattingIds.insert(entry.formattingKey, m_formattingIds.size());
        entry.formattingId = *id;
        entry.order = m_nextOrder++;
    }
    entry.foreignElement = foreign || name == u"svg" || name == u"math";
    entry.scopeBoundary = isScopeBoundary(name);
    entry.cell = !entry.foreignElement && isOneOf(name, {u"td", u"th", u"caption", u"marquee"});
    // One too many keeps more open in the count, never fewer.
    entry.special = isSpecial(name) || name == u"menuitem";
    if (name == u"svg" || name == u"math")
        entry.foreignContent = true;
    else if (isOneOf(name,
                     {u"foreignobject", u"desc", u"title", u"mi", u"mo", u"mn", u"ms", u"mtext", u"annotation-xml"}))
        entry.foreignContent = false;
    else
        entry.foreignContent = foreign;
    if (name == u"p")
        entry.paragraphInScope = m_open.size();
    else if (name != u"button" && !entry.scopeBoundary && !m_open.isEmpty())
        entry.paragraphInScope = m_open.last().paragraphInScope;
    auto nameId = m_nameIds.constFind(name);
    if (nameId == m_nameIds.cend()) {
        nameId = m_nameIds.insert(name, m_nameIds.size());
        m_count.append(0);
    }
    entry.nameId = *nameId;
    return entry;
}

void NestingBudget::close(const QString &name)
{
    ++m_generation;
    const auto nameId = m_nameIds.constFind(name);
    const bool anyOpen = nameId != m_nameIds.cend() && m_count[*nameId] > 0;
    if (isFormatting(name)) {
        // Inside SVG or MathML the end tag closes an element of its own of that name, if one
        // stands above the nearest HTML element; past that it is read as HTML.
        for (qsizetype i = m_open.size() - 1; anyOpen && i >= 0 && m_open[i].foreignElement; --i) {
            if (m_open[i].name == name) {
                closeThrough(i);
                return;
            }
        }
        adopt(name);
        return;
    }
    if (!anyOpen)
        return;
    // An end tag closes nothing beyond a table, a cell or a place where HTML sits inside
    // SVG or MathML; the parser ignores it, so the count keeps what it leaves open.
    for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
        if (m_open[i].name == name) {
            closeThrough(i);
            return;
        }
        if (m_open[i].scopeBoundary)
            return;
    }
}

void NestingBudget::closeThrough(qsizetype index)
{
    while (m_open.size() > index + 1)
        pop();
    pop(false);
    m_popped.clear();
}

void NestingBudget::closeImplicitly(QStringView name)
{
    const auto closeLast = [this](auto matches, auto stops) {
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (!m_open[i].foreignElement && matches(m_open[i].name)) {
                while (m_open.size() > i)
                    pop();
                return;
            }
            if (stops(m_open[i].name))
                return;
        }
    };
    const auto tableBoundary = [](QStringView open) { return open == u"table"; };
    const auto closeParagraph = [this] {
        const qsizetype at = m_open.isEmpty() ? -1 : m_open.last().paragraphInScope;
        while (at >= 0 && m_open.size() > at)
            pop();
    };
    if (closesParagraph(name)) {
        closeParagraph();
    } else if (name == u"li" || name == u"dd" || name == u"dt") {
        const bool item = name == u"li";
        closeLast([item](QStringView open) { return item ? open == u"li" : open == u"dd" || open == u"dt"; },
                  [](QStringView open) {
                      return !isOneOf(open, {u"address", u"div", u"p"}) && isSpecial(open);
                  });
        closeParagraph();
    } else if (name == u"option" || name == u"optgroup") {
        if (!m_open.isEmpty() && m_open.last().name == u"option")
            pop();
        if (name == u"optgroup" && !m_open.isEmpty() && m_open.last().name == u"optgroup")
            pop();
    } else if (name == u"td" || name == u"th") {
        closeLast([](QStringView open) { return open == u"td" || open == u"th"; }, tableBoundary);
    } else if (name == u"tr") {
        closeLast([](QStringView open) { return open == u"tr"; }, tableBoundary);
    } else if (isOneOf(name, {u"tbody", u"thead", u"tfoot"})) {
        closeLast([](QStringView open) { return isOneOf(open, {u"tbody", u"thead", u"tfoot"}); }, tableBoundary);
    }
}

// The start tags after which the parser reads no paragraph as open (those it knows: a block it
// does not know, such as a search, stays inside the paragraph).
bool NestingBudget::closesParagraph(QStringView name)
{
    return isOneOf(name, {u"address", u"article", u"aside",   u"blockquote", u"center",     u"details",
                          u"dir",     u"div",     u"dl",      u"fieldset",   u"figcaption", u"figure",
                          u"footer",  u"form",    u"header",  u"hgroup",     u"h1",         u"h2",
                          u"h3",      u"h4",      u"h5",      u"h6",         u"hr",         u"listing",
                          u"main",    u"menu",    u"nav",     u"ol",         u"p",          u"plaintext",
                          u"pre",     u"section", u"summary", u"table",      u"ul",         u"xmp"});
}

NestingBudget::Checkpoint NestingBudget::checkpoint()
{
    m_popped.clear();
    return {m_lingering, m_lingeringFloor, m_reopenPending, m_reopened};
}

void NestingBudget::restore(const Checkpoint &checkpoint)
{
    ++m_generation;
    while (!m_popped.isEmpty()) {
        Open entry = m_popped.takeLast();
        ++m_count[entry.nameId];
        m_open.append(std::move(entry));
    }
    countAlike(-1);
    m_lingering = checkpoint.lingering;
    m_lingeringFloor = checkpoint.lingeringFloor;
    countAlike(1);
    m_reopenPending = checkpoint.reopenPending;
    m_reopened = checkpoint.reopened;
}

bool NestingBudget::isScopeBoundary(QStringView name)
{
    return isOneOf(name,
                   {u"table", u"td", u"th", u"caption", u"marquee", u"applet", u"object", u"html", u"template",
                    u"foreignobject", u"desc", u"title", u"mi", u"mo", u"mn", u"ms", u"mtext", u"annotation-xml"});
}

bool NestingBudget::isSpecial(QStringView name)
{
    return isScopeBoundary(name)
        || isOneOf(name, {u"address",    u"area",       u"article",  u"aside",   u"base",   u"basefont", u"bgsound",
                          u"blockquote", u"body",       u"br",       u"button",  u"center", u"col",      u"colgroup",
                          u"dd",         u"details",    u"dir",      u"div",     u"dl",     u"dt",       u"embed",
                          u"fieldset",   u"figcaption", u"figure",   u"footer",  u"form",   u"frame",    u"frameset",
                          u"h1",         u"h2",         u"h3",       u"h4",      u"h5",     u"h6",       u"head",
                          u"header",     u"hgroup",     u"hr",       u"iframe",  u"img",    u"input",    u"keygen",
                          u"li",         u"link",       u"listing",  u"main",    u"menu",   u"meta",     u"nav",
                          u"noembed",    u"noframes",   u"noscript", u"ol",      u"p",      u"param",    u"plaintext",
                          u"pre",        u"script",     u"search",   u"section", u"select", u"source",   u"style",
                          u"summary",    u"tbody",      u"textarea", u"tfoot",   u"thead",  u"tr",       u"track",
                          u"ul",         u"wbr",        u"xmp"});
}

bool NestingBudget::isFormatting(QStringView name)
{
    return isOneOf(name,
                   {u"a", u"b", u"big", u"code", u"em", u"font", u"i", u"nobr", u"s", u"small", u"strike", u"strong",
                    u"tt", u"u"});
}

bool NestingBudget::breaksOutOfForeignContent(QStringView name, QStringView attributes)
{
    // A font is HTML only with one of these; otherwise it is SVG's or MathML's own element.
    if (name == u"font") {
        // Written as ` name="value"` each, with no quote inside a value.
        for (qsizetype at = 0; at < attributes.size();) {
            const qsizetype equals = attributes.indexOf(u'=', at);
            if (equals < 0)
                break;
            const QStringView attribute = attributes.sliced(at, equals - at).trimmed();
            for (const QStringView known : {u"color", u"face", u"size"}) {
                if (attribute.compare(known, Qt::CaseInsensitive) == 0)
                    return true;
            }
            const qsizetype closingQuote = attributes.indexOf(u'"', equals + 2);
            if (closingQuote < 0)
                break;
            at = closingQuote + 1;
        }
        return false;
    }
    return isOneOf(name,
                   {u"b",      u"big",  u"blockquote", u"body",  u"br",   u"center", u"code",    u"dd",   u"div",
                    u"dl",     u"dt",   u"em",         u"embed", u"h1",   u"h2",     u"h3",      u"h4",   u"h5",
                    u"h6",     u"head", u"hr",         u"i",     u"img",  u"li",     u"listing", u"menu", u"meta",
                    u"nobr",   u"ol",   u"p",          u"pre",   u"ruby", u"s",      u"small",   u"span", u"strong",
                    u"strike", u"sub",  u"sup",        u"table", u"tt",   u"u",      u"ul",      u"var"});
}

void NestingBudget::content()
{
    if (!m_reopenPending)
        return;
    ++m_generation;
    m_reopenPending = false;
    // Each is written as its start tag (name and attributes) and its end tag.
    for (const Lingering &lingering : std::as_const(m_lingering))
        m_reopened += writtenSize(lingering.key);
}

void NestingBudget::countAlike(qsizetype delta)
{
    if (m_alike.size() < m_formattingIds.size())
        m_alike.resize(m_formattingIds.size());
    for (qsizetype i = m_lingeringFloor; i < m_lingering.size(); ++i)
        m_alike[m_lingering.at(i).id] += delta;
}

void NestingBudget::pop(bool implicitly)
{
    ++m_generation;
    m_reopenPending = true; // what the parser reopened may close with it
    const Open entry = m_open.takeLast();
    --m_count[entry.nameId];
    m_popped.append(entry);
    if (isCell(entry)) {
        // A cell ends the reopening of what was left open inside it.
        countAlike(-1);
        m_lingering.resize(entry.lingeringOutside);
        m_lingeringFloor = 0;
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (isCell(m_open[i])) {
                m_lingeringFloor = m_open[i].lingeringOutside;
                break;
            }
        }
        countAlike(1);
    } else if (implicitly && !entry.formattingKey.isEmpty()) {
        // The parser keeps at most three alike (same name and attributes) to reopen.
        if (m_alike.size() <= entry.formattingId)
            m_alike.resize(m_formattingIds.size());
        if (m_alike[entry.formattingId] < 3) {
            ++m_alike[entry.formattingId];
            m_lingering.append({entry.formattingKey, entry.formattingId, entry.order});
        }
    }
}

void NestingBudget::adopt(const QString &name)
{
    // The parser runs its rounds at most eight times for one tag.
    for (int round = 0; round < 8; ++round) {
        const Found found = lastFormatting(name);
        if (found.lingering >= 0) {
            removeLingering(found.lingering); // closed already: it is only no longer reopened
            return;
        }
        const qsizetype at = found.open;
        if (at < 0)
            return;
        // The parser asks whether an element of that name is in scope, not whether this one is:
        // one beyond a boundary (in an mtext) is adopted where a copy of it stands inside.
        bool inScope = false;
        for (qsizetype i = m_open.size() - 1; i >= at && !inScope; --i) {
            if (m_open[i].nameId == m_open[at].nameId && !m_open[i].foreignElement)
                inScope = true;
            else if (m_open[i].scopeBoundary)
                break;
        }
        if (!inScope)
            return; // the end tag is ignored
        qsizetype block = -1;
        for (qsizetype i = at + 1; i < m_open.size() && block < 0; ++i) {
            if (m_open[i].special)
                block = i;
        }
        if (block < 0) {
            closeThrough(at);
            return;
        }
        ++m_generation;
        qsizetype copies = 0;
        for (qsizetype i = block - 1; i > at; --i) {
            if (m_open[i].formattingKey.isEmpty()) {
                removeOpen(i);
                --block;
            } else if (copies < 3) {
                ++copies;
                m_reopened += writtenSize(m_open[i].formattingKey);
            }
        }
        Open element = m_open.takeAt(at);
        --block;
        m_reopened += writtenSize(element.formattingKey);
        m_open.insert(block + 1, std::move(element));
        settleParagraphs(at);
    }
}

NestingBudget::Found NestingBudget::lastFormatting(const QString &name) const
{
    Found found;
    qsizetype openOrder = -1;
    const auto nameId = m_nameIds.constFind(name);
    const bool anyOpen = nameId != m_nameIds.cend() && m_count[*nameId] > 0;
    for (qsizetype i = m_open.size() - 1; anyOpen && i >= 0 && !isCell(m_open[i]); --i) {
        if (m_open[i].nameId == *nameId && !m_open[i].foreignElement && !m_open[i].formattingKey.isEmpty()) {
            found.open = i;
            openOrder = m_open[i].order;
            break;
        }
    }
    const QString prefix = name + u' ';
    qsizetype lingeringOrder = -1;
    for (qsizetype i = m_lingeringFloor; i < m_lingering.size(); ++i) {
        const Lingering &lingering = m_lingering.at(i);
        if (lingering.order > lingeringOrder && lingering.key.startsWith(prefix)) {
            found.lingering = i;
            lingeringOrder = lingering.order;
        }
    }
    if (found.lingering >= 0 && found.open >= 0) {
        if (lingeringOrder > openOrder)
            found.open = -1;
        else
            found.lingering = -1;
    }
    return found;
}

void NestingBudget::removeOpen(qsizetype index)
{
    ++m_generation;
    --m_count[m_open[index].nameId];
    m_open.removeAt(index);
    settleParagraphs(index);
}

void NestingBudget::removeLingering(qsizetype index)
{
    ++m_generation;
    if (index >= m_lingeringFloor && m_lingering.at(index).id < m_alike.size())
        --m_alike[m_lingering.at(index).id];
    m_lingering.removeAt(index);
}

void NestingBudget::settleParagraphs(qsizetype from)
{
    for (qsizetype i = from; i < m_open.size(); ++i) {
        Open &entry = m_open[i];
        if (entry.name == u"p")
            entry.paragraphInScope = i;
        else if (entry.name != u"button" && !entry.scopeBoundary && i > 0)
            entry.paragraphInScope = m_open[i - 1].paragraphInScope;
        else
            entry.paragraphInScope = -1;
    }
}

qsizetype NestingBudget::writtenSize(const QString &formattingKey)
{
    return formattingKey.size() + formattingKey.indexOf(u' ') + 5;
}

} // namespace halvic::html
