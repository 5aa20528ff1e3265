#pragma once

#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailSyncRun.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>

namespace halvic {

/// The local mail workspace of one signed-in owner: projected messages and threads of every
/// connected account, local drafts and the history of sync passes.
struct EmailWorkspaceSnapshot
{
    static constexpr qint64 currentSchemaVersion = 3;
    /// What a stored document without the key is taken to be, so that it is never taken as current.
    static constexpr qint64 legacySchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    ChunkedList<EmailMessageProjection> messages;
    ChunkedList<EmailThreadProjection> threads;
    QList<EmailDraftWorkItem> drafts;
    QList<EmailSyncRun> syncRuns;
    Date updatedAt;

    bool operator==(const EmailWorkspaceSnapshot &) const = default;

    /// A snapshot of the current schema version.
    static EmailWorkspaceSnapshot make(ChunkedList<EmailMessageProjection> messages,
                                       ChunkedList<EmailThreadProjection> threads, QList<EmailDraftWorkItem> drafts,
                                       QList<EmailSyncRun> syncRuns, Date updatedAt);

    bool isCurrentSchemaVersion() const { return schemaVersion == currentSchemaVersion; }
    /// No messages, threads or drafts; sync runs alone do not make a workspace.
    bool isEmpty() const { return messages.isEmpty() && threads.isEmpty() && drafts.isEmpty(); }

    /// `decodingTime` is the updatedAt of a document that carries none.
    static EmailWorkspaceSnapshot fromJson(const QJsonValue &value, Date decodingTime);
    static EmailWorkspaceSnapshot fromJson(const QJsonValue &value) { return fromJson(value, Date::now()); }
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;

    /// The stored byte form: the Default style of json::encode, keys in declaration order. The
    /// reverse parses and decodes strictly.
    QByteArray encoded() const;
    static EmailWorkspaceSnapshot decode(const QByteArray &bytes, Date decodingTime);
};

} // namespace halvic
