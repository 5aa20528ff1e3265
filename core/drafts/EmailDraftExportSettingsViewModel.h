#pragma once

#include "core/store/EmailDraftExport.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace halvic {

class EmailDraftExportHost;

/// The settings section that saves the unsent drafts to a file (a restorable backup, or a text
/// export when attachment files are unavailable) and restores a backup. Results of work started
/// before a change of the owner's draft-export revision are dropped: that change resets the
/// section and closes any open file panel. The files are chosen with the desktop's file chooser
/// portal; the section's own panels (`presentsExporter`, `presentsImporter`) open only where no
/// portal answers.
class EmailDraftExportSettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the settings destination over the workspace model")
    Q_PROPERTY(bool preparing READ preparing NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool presentsExporter READ presentsExporter NOTIFY stateChanged)
    Q_PROPERTY(bool presentsImporter READ presentsImporter NOTIFY stateChanged)
    /// The name the save panel proposes: "Halvic-draft-backup" or "Halvic-unsent-drafts".
    Q_PROPERTY(QString defaultFileName READ defaultFileName NOTIFY stateChanged)
    /// Where the panels open: the user's Documents folder.
    Q_PROPERTY(QUrl dialogFolder READ dialogFolder CONSTANT)

public:
    explicit EmailDraftExportSettingsViewModel(EmailDraftExportHost *host, QObject *parent = nullptr);

    bool preparing() const { return m_preparing; }
    QString status() const { return m_status.value_or(QString()); }
    QString error() const { return m_error.value_or(QString()); }
    bool presentsExporter() const { return m_presentsExporter; }
    bool presentsImporter() const { return m_presentsImporter; }
    QString defaultFileName() const;
    QUrl dialogFolder() const;

    Q_INVOKABLE void prepare(bool includesAttachments);
    Q_INVOKABLE void chooseBackup();
    /// The save panel ended: with the chosen file, or with an empty URL when the user cancelled.
    Q_INVOKABLE void exportFinished(const QUrl &file);
    /// The open panel ended: with the chosen file, or with an empty URL when the user cancelled.
    Q_INVOKABLE void importFinished(const QUrl &file);

Q_SIGNALS:
    void stateChanged();

private:
    void reset();
    bool isCurrent(const QUuid &revision) const;
    void setError(std::exception_ptr failure);
    /// The end of a preparation or a restore started under `revision`.
    void prepared(const QUuid &revision, std::optional<EmailDraftExportDocument> document, std::exception_ptr failure);
    void restored(const QUuid &revision, qint64 restoredCount, qint64 preservedCount, std::exception_ptr failure);
    /// Asks the desktop's chooser for the file to save to or to restore from; its answer goes to
    /// exportFinished or importFinished, or the section's own panel opens without a portal.
    void chooseFile(bool save);
    /// The chooser's answer: a file, none when cancelled, or `unavailable` without a portal.
    void chosen(const QUuid &revision, bool save, bool unavailable, const QUrl &file);

    QPointer<EmailDraftExportHost> m_host;
    std::optional<EmailDraftExportDocument> m_document;
    bool m_presentsExporter = false;
    bool m_presentsImporter = false;
    bool m_includesAttachments = false;
    bool m_preparing = false;
    /// The desktop's chooser is open.
    bool m_choosing = false;
    std::optional<QString> m_error;
    std::optional<QString> m_status;
};

} // namespace halvic
