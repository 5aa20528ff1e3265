#pragma once

#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtGui/QColor>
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
///
/// A long subject or preview is given to its text item by a head of it (`shownSubject`,
/// `shownPreview`): an elided text is shaped in full before it is cut, and a preview of 240
/// characters shows some 40, so the row's reuse shaped mostly what no one sees. The head is
/// the text up to a space past `textLimit` characters, and shows exactly what the whole text
/// would: it is taken only where nothing after it can change its layout, and whenever the item
/// shows a head that is not cut short (it fits), the item is given the whole text instead.
///
/// A text made only of characters that look the same unshaped (letters of the Latin, Greek and
/// Cyrillic alphabets without combining marks, digits, punctuation, spaces and symbols) is laid
/// out without the font's shaping (its `...NeedsShaping` is false): shaping was a third of a
/// reused row's time, and for such text it adds only ligatures and the font's finer kerning. A
/// text with any other character (a combining mark, a joiner, a direction mark, a variation
/// selector, anything past the first plane such as most emoji, or a script that is shaped) is
/// shaped as before.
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
    /// The account's part of the subject line (shown only while the list asks for it), and its colour.
    Q_PROPERTY(QString accountIndicator READ accountIndicator WRITE setAccountIndicator NOTIFY accountIndicatorChanged)
    Q_PROPERTY(QColor accountColor READ accountColor WRITE setAccountColor NOTIFY accountColorChanged)
    /// "replied", "forwarded" or empty.
    Q_PROPERTY(QString lastUserAction READ lastUserAction WRITE setLastUserAction NOTIFY lastUserActionChanged)
    Q_PROPERTY(int attachmentCount READ attachmentCount WRITE setAttachmentCount NOTIFY attachmentCountChanged)
    /// The screen whose selection the row shows; without one the row is never selected.
    Q_PROPERTY(halvic::EmailAllMailViewModel *screen READ screen WRITE setScreen NOTIFY screenChanged)
    /// Whether the screen counts the row's thread as selected.
    Q_PROPERTY(bool isSelected READ isSelected NOTIFY isSelectedChanged)
    /// From the moment the list pools the row until it is reused: its items show no subject or
    /// sender meanwhile (see EmailThreadListRow.qml).
    Q_PROPERTY(bool pooled READ pooled WRITE setPooled NOTIFY pooledChanged)
    /// The characters past which a subject or preview is given to its item by a head; 0 for none.
    Q_PROPERTY(int textLimit READ textLimit WRITE setTextLimit NOTIFY textLimitChanged)
    /// The text items that show `shownSubject` and `shownPreview` (elided Text items).
    Q_PROPERTY(QQuickItem *subjectItem READ subjectItem WRITE setSubjectItem NOTIFY subjectItemChanged)
    Q_PROPERTY(QQuickItem *previewItem READ previewItem WRITE setPreviewItem NOTIFY previewItemChanged)
    Q_PROPERTY(QString shownSubject READ shownSubject NOTIFY shownSubjectChanged)
    Q_PROPERTY(QString shownPreview READ shownPreview NOTIFY shownPreviewChanged)
    /// Whether each text needs the font's shaping to look right (see above).
    Q_PROPERTY(bool senderNeedsShaping READ senderNeedsShaping NOTIFY senderNeedsShapingChanged)
    Q_PROPERTY(bool subjectNeedsShaping READ subjectNeedsShaping NOTIFY subjectNeedsShapingChanged)
    Q_PROPERTY(bool previewNeedsShaping READ previewNeedsShaping NOTIFY previewNeedsShapingChanged)
    Q_PROPERTY(bool dateNeedsShaping READ dateNeedsShaping NOTIFY dateNeedsShapingChanged)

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
    QString accountIndicator() const { return m_accountIndicator; }
    QColor accountColor() const { return m_accountColor; }
    QString lastUserAction() const { return m_lastUserAction; }
    int attachmentCount() const { return m_attachmentCount; }
    EmailAllMailViewModel *screen() const { return m_screen; }
    bool isSelected() const { return m_isSelected; }
    bool pooled() const { return m_pooled; }
    int textLimit() const { return m_textLimit; }
    QQuickItem *subjectItem() const { return m_subjectText.item; }
    QQuickItem *previewItem() const { return m_previewText.item; }
    QString shownSubject() const { return m_subjectText.shown; }
    QString shownPreview() const { return m_previewText.shown; }
    bool senderNeedsShaping() const { return m_senderNeedsShaping; }
    bool subjectNeedsShaping() const { return m_subjectNeedsShaping; }
    bool previewNeedsShaping() const { return m_previewNeedsShaping; }
    bool dateNeedsShaping() const { return m_dateNeedsShaping; }

    /// The length of the head `text` is given by at `limit` characters, or 0 when it is given
    /// whole: it is short enough, or a head could show otherwise than the whole text.
    static qsizetype headLength(QStringView text, int limit);
    /// Whether `text` holds a character that may look otherwise unshaped.
    static bool needsShaping(QStringView text);

    void setThreadID(const QString &value);
    void setSubject(const QString &value);
    void setSenderLine(const QString &value);
    void setPreview(const QString &value);
    void setDateLabel(const QString &value);
    void setAccessibleLabel(const QString &value);
    void setIsUnread(bool value);
    void setIsFlagged(bool value);
    void setAccountIndicator(const QString &value);
    void setAccountColor(const QColor &value);
    void setLastUserAction(const QString &value);
    void setAttachmentCount(int value);
    void setScreen(EmailAllMailViewModel *screen);
    void setPooled(bool pooled);
    void setTextLimit(int limit);
    void setSubjectItem(QQuickItem *item);
    void setPreviewItem(QQuickItem *item);

Q_SIGNALS:
    void threadIDChanged();
    void subjectChanged();
    void senderLineChanged();
    void previewChanged();
    void dateLabelChanged();
    void accessibleLabelChanged();
    void isUnreadChanged();
    void isFlaggedChanged();
    void accountIndicatorChanged();
    void accountColorChanged();
    void lastUserActionChanged();
    void attachmentCountChanged();
    void screenChanged();
    void isSelectedChanged();
    void pooledChanged();
    void textLimitChanged();
    void subjectItemChanged();
    void previewItemChanged();
    void shownSubjectChanged();
    void shownPreviewChanged();
    void senderNeedsShapingChanged();
    void subjectNeedsShapingChanged();
    void previewNeedsShapingChanged();
    void dateNeedsShapingChanged();

protected:
    void componentComplete() override;

private Q_SLOTS:
    /// The whole texts for items that show a head that fits.
    void checkHeads();

private:
    /// A text of the row and what its item is given of it.
    struct ShownText
    {
        QPointer<QQuickItem> item;
        QMetaProperty itemText;
        QMetaProperty itemTruncated;
        QMetaObject::Connection truncatedWatch;
        QString shown;
        bool showsHead = false;
    };

    void updateSelected();
    static void stopWatchingViewportOfEmptyTexts(QQuickItem *item);
    void setShownItem(ShownText &text, QQuickItem *item, void (EmailThreadListRowItem::*changed)());
    void updateShown(ShownText &text, const QString &whole, void (EmailThreadListRowItem::*changed)());

    QString m_threadID;
    QString m_subject;
    QString m_senderLine;
    QString m_preview;
    QString m_dateLabel;
    QString m_accessibleLabel;
    bool m_isUnread = false;
    bool m_isFlagged = false;
    QString m_accountIndicator;
    QColor m_accountColor;
    QString m_lastUserAction;
    int m_attachmentCount = 0;
    QPointer<EmailAllMailViewModel> m_screen;
    QMetaObject::Connection m_selectionWatch;
    bool m_isSelected = false;
    bool m_pooled = false;
    int m_textLimit = 0;
    ShownText m_subjectText;
    ShownText m_previewText;
    bool m_senderNeedsShaping = false;
    bool m_subjectNeedsShaping = false;
    bool m_previewNeedsShaping = false;
    bool m_dateNeedsShaping = false;
};

} // namespace halvic
