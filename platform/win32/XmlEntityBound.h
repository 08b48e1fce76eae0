// An upper bound on what the internal entities of a document expand to, taken
// from its text before the document object sees it. The document object
// expands entity references without a limit of its own, so that a few hundred
// bytes of nested declarations ("billion laughs"), or one large entity used
// many times, make it build gigabytes of text.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat::win32 {

// True when the document's text, with every reference to an entity declared in
// its internal DTD subset counted at its full expansion, stays within `limit`
// units. False as well for entities that refer to themselves. References in
// comments or CDATA sections count too; the bound is never below the truth.
[[nodiscard]] bool EntityExpansionWithinLimit(std::u16string_view document, size_t limit);

}  // namespace plat::win32
