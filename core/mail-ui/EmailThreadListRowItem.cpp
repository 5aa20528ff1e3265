#include "EmailThreadListRowItem.h"

#include "EmailAllMailViewModel.h"

#include <algorithm>
#include <tuple>

namespace halvic {

namespace {

template<typename T>
void assign(EmailThreadListRowItem *item, T &field, const T &value, void (EmailThreadListRowItem::*changed)())
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(item->*changed)();
}

/// Whether a character leaves the layout of the text before it as it is: no right-to-left or
/// explicit direction (the direction of a run is settled by what follows it), no line break
/// (a text of more lines is elided otherwise), no abbreviated-text separator, no surrogate (its
/// other half may be past the head).
bool keepsLayoutBefore(QChar c)
{
    if (c.isSurrogate() || c == QChar(0x9c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
        return false;
    switch (c.direction()) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirNSM:
    case QChar::DirBN:
    case QChar::DirWS:
    case QChar::DirON: return true;
    default: return false;
    }
}

/// Whether a character looks the same laid out without the font's shaping: what shaping adds to
/// it alone is a ligature with its neighbour or a finer kerning of the pair.
bool looksAlikeUnshaped(QChar c)
{
    // Marks are placed, and joiners, direction marks, isolates and other format characters act,
    // only through shaping; a surrogate is half of a character past the first plane (most emoji,
    // and every emoji sequence); the scripts past Latin, Greek and Cyrillic are shaped whatever
    // their font. Line breaks keep the shaping they had.
    if (c.unicode() < 0x80)
        return true;
    if (c.isSurrogate())
        return false;
    switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: break;
    }
    switch (c.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic: return true;
    default: return false;
    }
}

} // namespace

EmailThreadListRowItem::EmailThreadListRowItem(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void EmailThreadListRowItem::setThreadID(const QString &value)
{
    assign(this, m_threadID, value, &EmailThreadListRowItem::threadIDChanged);
    updateSelected();
}

void EmailThreadListRowItem::setSubject(const QString &value)
{
    assign(this, m_subjectNeedsShaping, needsShaping(value), &EmailThreadListRowItem::subjectNeedsShapingChanged);
    assign(this, m_subject, value, &EmailThreadListRowItem::subjectChanged);
    updateShown(m_subjectText, m_subject, &EmailThreadListRowItem::shownSubjectChanged);
}

void EmailThreadListRowItem::setSenderLine(const QString &value)
{
    assign(this, m_senderNeedsShaping, needsShaping(value), &EmailThreadListRowItem::senderNeedsShapingChanged);
    assign(this, m_senderLine, value, &EmailThreadListRowItem::senderLineChanged);
}

void EmailThreadListRowItem::setPreview(const QString &value)
{
    assign(this, m_previewNeedsShaping, needsShaping(value), &EmailThreadListRowItem::previewNeedsShapingChanged);
    assign(this, m_preview, value, &EmailThreadListRowItem::previewChanged);
    updateShown(m_previewText, m_preview, &EmailThreadListRowItem::shownPreviewChanged);
}

void EmailThreadListRowItem::setDateLabel(const QString &value)
{
    assign(this, m_dateNeedsShaping, needsShaping(value), &EmailThreadListRowItem::dateNeedsShapingChanged);
    assign(this, m_dateLabel, value, &EmailThreadListRowItem::dateLabelChanged);
}

void EmailThreadListRowItem::setAccessibleLabel(const QString &value)
{
    assign(this, m_accessibleLabel, value, &EmailThreadListRowItem::accessibleLabelChanged);
}

void EmailThreadListRowItem::setIsUnread(bool value)
{
    assign(this, m_isUnread, value, &EmailThreadListRowItem::isUnreadChanged);
}

void EmailThreadListRowItem::setIsFlagged(bool value)
{
    assign(this, m_isFlagged, value, &EmailThreadListRowItem::isFlaggedChanged);
}

void EmailThreadListRowItem::setAccountIndicator(const QString &value)
{
    assign(this, m_accountIndicator, value, &EmailThreadListRowItem::accountIndicatorChanged);
}

void EmailThreadListRowItem::setAccountColor(const QColor &value)
{
    assign(this, m_accountColor, value, &EmailThreadListRowItem::accountColorChanged);
}

void EmailThreadListRowItem::setLastUserAction(const QString &value)
{
    assign(this, m_lastUserAction, value, &EmailThreadListRowItem::lastUserActionChanged);
}

void EmailThreadListRowItem::setAttachmentCount(int value)
{
    assign(this, m_attachmentCount, value, &EmailThreadListRowItem::attachmentCountChanged);
}

void EmailThreadListRowItem::setScreen(EmailAllMailViewModel *screen)
{
    if (m_screen == screen)
        return;
    disconnect(m_selectionWatch);
    m_screen = screen;
    if (screen)
        m_selectionWatch = connect(screen, &EmailAllMailViewModel::selectionRevisionChanged, this,
                                   &EmailThreadListRowItem::updateSelected);
    Q_EMIT screenChanged();
    updateSelected();
}

void EmailThreadListRowItem::setPooled(bool pooled)
{
    if (m_pooled == pooled)
        return;
    m_pooled = pooled;
    // Taken again, the row's items lay out the heads they were given while it was pooled.
    Q_EMIT pooledChanged();
    checkHeads();
}

void EmailThreadListRowItem::setTextLimit(int limit)
{
    if (m_textLimit == limit)
        return;
    m_textLimit = limit;
    Q_EMIT textLimitChanged();
    updateShown(m_subjectText, m_subject, &EmailThreadListRowItem::shownSubjectChanged);
    updateShown(m_previewText, m_preview, &EmailThreadListRowItem::shownPreviewChanged);
}

void EmailThreadListRowItem::setSubjectItem(QQuickItem *item)
{
    setShownItem(m_subjectText, item, &EmailThreadListRowItem::subjectItemChanged);
}

void EmailThreadListRowItem::setPreviewItem(QQuickItem *item)
{
    setShownItem(m_previewText, item, &EmailThreadListRowItem::previewItemChanged);
}

void EmailThreadListRowItem::componentComplete()
{
    QQuickItem::componentComplete();
    // The items laid out their first texts as they completed, before the row.
    checkHeads();
    stopWatchingViewportOfEmptyTexts(this);
}

void EmailThreadListRowItem::stopWatchingViewportOfEmptyTexts(QQuickItem *item)
{
    // A text item watches where it is in the view until it has laid out a text, and one that is
    // never given a text (the account's, while one account is in scope) watches for good: every
    // move of the list's content then walks every item of every row to tell it. Laid out, a
    // line of text drops the watch itself; an empty one has nothing to draw in part.
    for (QQuickItem *child : item->childItems()) {
        if (child->inherits("QQuickText") && child->flags().testFlag(QQuickItem::ItemObservesViewport)
            && child->property("text").toString().isEmpty())
            child->setFlag(QQuickItem::ItemObservesViewport, false);
        stopWatchingViewportOfEmptyTexts(child);
    }
}

qsizetype EmailThreadListRowItem::headLength(QStringView text, int limit)
{
    if (limit <= 0 || text.size() <= limit)
        return 0;
    // Cut before a space, so that no cluster, ligature or kerned pair spans the cut; in a text of
    // long words a head would fit too often to pay.
    qsizetype cut = limit;
    while (cut > limit / 2 && text.at(cut) != u' ')
        --cut;
    if (cut <= limit / 2)
        return 0;
    // The first strong character settles the direction of the whole text: a head without one
    // could be laid out left to right where the whole text is not.
    bool leftToRight = false;
    for (qsizetype i = 0; i < cut; ++i) {
        const QChar c = text.at(i);
        if (!keepsLayoutBefore(c))
            return 0;
        leftToRight = leftToRight || c.direction() == QChar::DirL;
    }
    if (!leftToRight)
        return 0;
    // A line break past the head still makes the whole text one of more lines.
    for (qsizetype i = cut; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x20 || c == QChar(0x85) || c == QChar(0x9c) || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return 0;
    }
    return cut;
}

bool EmailThreadListRowItem::needsShaping(QStringView text)
{
    return !std::all_of(text.begin(), text.end(), looksAlikeUnshaped);
}

void EmailThreadListRowItem::setShownItem(ShownText &text, QQuickItem *item, void (EmailThreadListRowItem::*changed)())
{
    if (text.item == item)
        return;
    disconnect(text.truncatedWatch);
    text.item = item;
    text.itemText = {};
    text.itemTruncated = {};
    if (item) {
        const QMetaObject *type = item->metaObject();
        text.itemText = type->property(type->indexOfProperty("text"));
        text.itemTruncated = type->property(type->indexOfProperty("truncated"));
        // A new width lays the item out again; it says so in the middle of its layout, where no
        // text is to be given to it.
        const QMetaMethod check = staticMetaObject.method(staticMetaObject.indexOfSlot("checkHeads()"));
        if (text.itemTruncated.hasNotifySignal())
            text.truncatedWatch = connect(item, text.itemTruncated.notifySignal(), this, check, Qt::QueuedConnection);
    }
    Q_EMIT(this->*changed)();
    checkHeads();
}

void EmailThreadListRowItem::updateShown(ShownText &text, const QString &whole,
                                         void (EmailThreadListRowItem::*changed)())
{
    const qsizetype head = headLength(whole, m_textLimit);
    QString shown = head > 0 ? whole.left(head) : whole;
    text.showsHead = head > 0;
    if (text.shown == shown)
        return;
    text.shown = std::move(shown);
    // The item has laid the head out by now (unless the row is pooled, where it shows none).
    Q_EMIT(this->*changed)();
    checkHeads();
}

void EmailThreadListRowItem::checkHeads()
{
    // Until then the items have laid nothing out.
    if (!isComponentComplete())
        return;
    for (auto [text, whole, changed] :
         {std::tuple{&m_subjectText, &m_subject, &EmailThreadListRowItem::shownSubjectChanged},
          std::tuple{&m_previewText, &m_preview, &EmailThreadListRowItem::shownPreviewChanged}}) {
        if (!text->showsHead || !text->item || !text->itemTruncated.isValid())
            continue;
        // An item that shows another text (a pooled row's empty one) says nothing of the head.
        if (text->itemText.read(text->item).toString() != text->shown)
            continue;
        if (text->itemTruncated.read(text->item).toBool())
            continue;
        text->showsHead = false;
        text->shown = *whole;
        Q_EMIT(this->*changed)();
    }
}

void EmailThreadListRowItem::updateSelected()
{
    assign(this, m_isSelected, m_screen && m_screen->isRowSelected(m_threadID),
           &EmailThreadListRowItem::isSelectedChanged);
}

} // namespace halvic
