#pragma once

#include <QtCore/QStringView>

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace halvic {

/// Whether `value` equals one of `candidates` (any range: an array, a list, a braced list).
template<typename T, typename Range>
bool isOneOf(const T &value, const Range &candidates)
{
    return std::find(std::begin(candidates), std::end(candidates), value) != std::end(candidates);
}

/// Whether `word` is exactly one of `words`, as in isOneOf(status, {u"pending", u"failed"}).
inline bool isOneOf(QStringView word, std::initializer_list<QStringView> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace halvic
