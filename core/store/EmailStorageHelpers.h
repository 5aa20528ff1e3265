#pragma once

#include "concurrency/ParallelChunks.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvic {

/// The text shown to a person for any failure that reaches a view: a user-facing error's own
/// sentence exactly as given (also when empty), otherwise the platform's description of it.
QString emailDisplayMessage(const std::exception &error);
QString emailDisplayMessage(std::exception_ptr error);

/// A blank text counts as no text: leading and trailing Unicode spaces and line breaks are
/// removed, and what is left is returned only when it is not empty.
std::optional<QString> trimmedNonEmpty(const QString &text);
/// The text trimmed as `trimmedNonEmpty` trims it, or an empty text.
QString trimmedOrEmpty(const QString &text);

/// The one shared mail workspace whose local state the stores open.
struct EmailSharedWorkspaceFiles
{
    static inline const QString workspaceID = QStringLiteral("personal-inbox-zovo-v1");
};

/// Where the shared workspace's state folder is.
struct EmailSharedStorageLocation
{
    QUrl rootURL;

    bool operator==(const EmailSharedStorageLocation &) const = default;
};

/// A failure of the file system (create, read, write, rename or remove), with the platform's text.
class EmailFileSystemError : public UserFacingError
{
public:
    EmailFileSystemError(QString path, QString reason);
    QString displayMessage() const override { return m_reason; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_reason;
};

namespace storage {

/// Creates `path` and every missing folder above it, readable by the owner only, since they
/// hold one person's mail. An existing folder is left as it is.
void createPrivateDirectory(const QString &path);

/// Replaces the file at `path` in one rename, so a reader sees either the old or the new file.
/// The file is readable by the owner only; its folder is created when missing.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

/// Reads the whole file; throws EmailFileSystemError when it is missing or unreadable.
QByteArray readFile(const QString &path);

/// Reorders `elements` so that position i holds what position `order[i]` held, moving each
/// element along its cycle of the permutation instead of building a second list: a load of
/// every stored record then never holds two lists of them. `order` must be a permutation of
/// the positions of `elements`; it is used up (left as the identity).
template<typename List, typename Position>
void permuteInPlace(List &elements, std::vector<Position> &order)
{
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        if (qsizetype(order[size_t(start)]) == start)
            continue;
        auto carried = std::move(elements[start]);
        qsizetype current = start;
        for (;;) {
            const qsizetype source = qsizetype(order[size_t(current)]);
            order[size_t(current)] = Position(current);
            if (source == start) {
                elements[current] = std::move(carried);
                break;
            }
            elements[current] = std::move(elements[source]);
            current = source;
        }
    }
}

/// The same as permuteInPlace, on the threads of `pool` as they come free: a whole mailbox's
/// records moved along one thread's cycles kept every other core idle on the way to the list.
/// Cycles are independent of each other; a cycle longer than `stretch` moves (a shuffled list
/// has a few that take most of it) is cut into stretches that run side by side, each stretch's
/// first element put aside beforehand for the stretch before it, which ends by taking it. Only
/// those few elements are held twice, never a second list.
template<typename List, typename Position>
void permuteInPlaceInParallel(List &elements, std::vector<Position> &order, qsizetype stretch = 8192,
                              QThreadPool *pool = QThreadPool::globalInstance())
{
    const qsizetype count = qsizetype(order.size());
    stretch = std::max<qsizetype>(stretch, 1);
    if (count < 2 * stretch || !pool || pool->maxThreadCount() < 2) {
        permuteInPlace(elements, order);
        return;
    }
    // From `begin`, `moves` moves along its cycle. A whole cycle (`takes` < 0) ends with the
    // element it took from its start; a stretch of a longer one with the element put aside in
    // `aside[takes]`, the next stretch's first.
    struct Stretch
    {
        qsizetype begin;
        qsizetype moves;
        qsizetype takes;
    };
    std::vector<Stretch> stretches;
    std::vector<qsizetype> asideFrom;
    {
        std::vector<bool> seen(size_t(count), false);
        for (qsizetype start = 0; start < count; ++start) {
            if (seen[size_t(start)] || qsizetype(order[size_t(start)]) == start)
                continue;
            qsizetype length = 0;
            qsizetype current = start;
            do {
                seen[size_t(current)] = true;
                current = qsizetype(order[size_t(current)]);
                ++length;
            } while (current != start);
            if (length <= stretch) {
                stretches.push_back({start, length, -1});
                continue;
            }
            const size_t first = stretches.size();
            const qsizetype firstAside = qsizetype(asideFrom.size());
            for (qsizetype done = 0; done < length; done += stretch) {
                const qsizetype moves = std::min(stretch, length - done);
                asideFrom.push_back(current);
                // Taken by the stretch before; the last stretch takes the cycle's first one.
                stretches.push_back({current, moves, -1});
                for (qsizetype step = 0; step < moves; ++step)
                    current = qsizetype(order[size_t(current)]);
            }
            for (size_t piece = first; piece < stretches.size(); ++piece)
                stretches[piece].takes =
                    piece + 1 < stretches.size() ? firstAside + qsizetype(piece - first) + 1 : firstAside;
        }
    }
    // Detached here, once: a list shared with another would be copied by whichever thread first
    // wrote into it.
    auto *const slots = elements.data();
    using Element = std::remove_cvref_t<decltype(*slots)>;
    std::vector<Element> aside(asideFrom.size());
    for (size_t slot = 0; slot < asideFrom.size(); ++slot)
        aside[slot] = std::move(slots[asideFrom[slot]]);
    // Chunks of about equal moves, several a thread so that one slow thread holds up little.
    const qsizetype perChunk = std::max(stretch, count / (4 * qsizetype(pool->maxThreadCount())));
    std::vector<size_t> chunkEnds;
    qsizetype moves = 0;
    for (size_t piece = 0; piece < stretches.size(); ++piece) {
        moves += stretches[piece].moves;
        if (moves >= perChunk || piece + 1 == stretches.size()) {
            chunkEnds.push_back(piece + 1);
            moves = 0;
        }
    }
    runChunksInParallel(
        qsizetype(chunkEnds.size()),
        [&](qsizetype chunk) {
            for (size_t piece = chunk == 0 ? 0 : chunkEnds[size_t(chunk - 1)]; piece < chunkEnds[size_t(chunk)];
                 ++piece) {
                const Stretch &at = stretches[piece];
                // A whole cycle's first element is carried here, as permuteInPlace carries it.
                Element carried;
                if (at.takes < 0)
                    carried = std::move(slots[at.begin]);
                Element &last = at.takes < 0 ? carried : aside[size_t(at.takes)];
                qsizetype current = at.begin;
                for (qsizetype step = 1; step <= at.moves; ++step) {
                    const qsizetype source = qsizetype(order[size_t(current)]);
                    order[size_t(current)] = Position(current);
                    slots[current] = std::move(step == at.moves ? last : slots[source]);
                    current = source;
                }
            }
        },
        pool);
}

} // namespace storage

} // namespace halvic
