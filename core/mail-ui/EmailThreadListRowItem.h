#pragma once

#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

Q_MOC_INCLUDE("EmailAllMailViewModel.h")

namespace halvic {

class EmailAllMailViewModel;

/// The item under one row of the All Mail list, holding the row's values. The list writes them
/// (as required properties) every time it reuses the row for another thread. Kept in C++, those
/// texts are not copied into the QML engine's heap on each reuse: as properties declared in QML
/// they were, and while the list scrolled the engine collected its garbage every few dozen frames.
/// For the same reason the row asks its screen whether it is selected here, not in a binding.
class EmailThreadListRowItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY threadIDChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QString senderLine READ senderLine WRITE setSenderLine NOTIFY senderLineChanged)
    Q_PROPERTY(QString preview READ preview WRITE setPreview NOTIFY previewChanged)
    Q_PROPERTY(QString dateLabel READ dateLabel WRITE setDateLabel NOTIFY dateLabelChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel WRITE setAccessibleLabel NOTIFY accessibleLabelChanged)
    Q_PROPERTY(bool isUnread READ isUnread WRITE setIsUnread NOTIFY isUnreadChanged)
    Q_PROPERTY(bool isFlagged READ isFlagged WRITE setIsFlagged NOTIFY isFlaggedChanged)
    /// The screen whose selection the row shows; without one the row is never selected.
    Q_PROPERTY(halvic::EmailAllMailViewModel *screen READ screen WRITE setScreen NOTIFY screenChanged)
    /// Whether the screen counts the row's thread as selected.
    Q_PROPERTY(bool isSelected READ isSelected NOTIFY isSelectedChanged)

public:
    explicit EmailThreadListRowItem(QQuickItem *parent = nullptr);

    QString threadID() const { return m_threadID; }
    QString subject() const { return m_subject; }
    QString senderLine() const { return m_senderLine; }
    QString preview() const { return m_preview; }
    QString dateLabel() const { return m_dateLabel; }
    QString accessibleLabel() const { return m_accessibleLabel; }
    bool isUnread() const { return m_isUnread; }
    bool isFlagged() const { return m_isFlagged; }
    EmailAllMailViewModel *screen() const { return m_screen; }
    bool isSelected() const { return m_isSelected; }

    void setThreadID(const QString &value);
    void setSubject(const QString &value);
    void setSenderLine(const QString &value);
    void setPreview(const QString &value);
    void setDateLabel(const QString &value);
    void setAccessibleLabel(const QString &value);
    void setIsUnread(bool value);
    void setIsFlagged(bool value);
    void setScreen(EmailAllMailViewModel *screen);

Q_SIGNALS:
    void threadIDChanged();
    void subjectChanged();
    void senderLineChanged();
    void previewChanged();
    void dateLabelChanged();
    void accessibleLabelChanged();
    void isUnreadChanged();
    void isFlaggedChanged();
    void screenChanged();
    void isSelectedChanged();

private:
    void updateSelected();

    QString m_threadID;
    QString m_subject;
    QString m_senderLine;
    QString m_preview;
    QString m_dateLabel;
    QString m_accessibleLabel;
    bool m_isUnread = false;
    bool m_isFlagged = false;
    QPointer<EmailAllMailViewModel> m_screen;
    QMetaObject::Connection m_selectionWatch;
    bool m_isSelected = false;
};

} // namespace halvic
