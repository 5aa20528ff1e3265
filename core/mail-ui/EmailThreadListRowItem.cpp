#include "EmailThreadListRowItem.h"

#include "EmailAllMailViewModel.h"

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
    assign(this, m_subject, value, &EmailThreadListRowItem::subjectChanged);
}

void EmailThreadListRowItem::setSenderLine(const QString &value)
{
    assign(this, m_senderLine, value, &EmailThreadListRowItem::senderLineChanged);
}

void EmailThreadListRowItem::setPreview(const QString &value)
{
    assign(this, m_preview, value, &EmailThreadListRowItem::previewChanged);
}

void EmailThreadListRowItem::setDateLabel(const QString &value)
{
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

void EmailThreadListRowItem::updateSelected()
{
    assign(this, m_isSelected, m_screen && m_screen->isRowSelected(m_threadID),
           &EmailThreadListRowItem::isSelectedChanged);
}

} // namespace halvic
