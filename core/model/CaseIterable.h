#pragma once

#include <array>

namespace halvic {

/// The cases of an enumeration in declaration order, for enumerations whose callers list them
/// (menus, pickers, tests). Each such enumeration specialises CaseList next to its declaration.
template<typename E>
struct CaseList;

template<typename E>
constexpr const auto &allCases()
{
    return CaseList<E>::all;
}

} // namespace halvic
