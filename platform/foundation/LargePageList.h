#pragma once

#include <QtCore/QList>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace halvic {

/// Asks the system to back the whole 2 MiB pages inside [`data`, `data` + `bytes`) with large
/// pages when they are first touched. Only pages wholly inside the range are affected, so
/// memory around it keeps its own paging. A hint: where the system has no large pages, nothing
/// changes. Whether the system took the advice (false also for a range holding no whole page).
bool adviseLargePages(void *data, std::size_t bytes) noexcept;

/// A copy of `list` in a buffer of its own, equal to what `QList::detach` would make. A list of
/// a whole mailbox runs to tens of megabytes, and faulting that much fresh memory in 4 KiB pages
/// costs several times the copy itself: the buffer is backed by large pages where it can be.
/// (Copying on several threads does not pay: the records share their texts, and the threads
/// would contend for the same reference counts.)
template<typename T>
QList<T> largePageListCopy(const QList<T> &list)
{
    const qsizetype count = list.size();
    if (count == 0)
        return {};
    QArrayDataPointer<T> copy(QTypedArrayData<T>::allocate(count));
    T *const to = copy.data();
    if (!to)
        throw std::bad_alloc();
    adviseLargePages(to, std::size_t(count) * sizeof(T));
    // The size is set once every record is whole: a copy that throws has destroyed the records
    // it made, and the room is freed empty.
    std::uninitialized_copy(list.cbegin(), list.cend(), to);
    copy.size = count;
    return QList<T>(std::move(copy));
}

} // namespace halvic
