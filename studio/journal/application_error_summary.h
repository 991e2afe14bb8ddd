#pragma once

#include "common/error.h"
#include "common/json.h"

namespace ostrel::studio {

// The most links an error summary lists, and the longest domain it keeps (in
// UTF-16 units, the way the journal's readers count).
inline constexpr std::size_t kErrorSummaryMaximumLinks = 8;
inline constexpr std::size_t kErrorSummaryMaximumDomainUnits = 128;

// A bounded description of an error for the "error" field of a journal
// record: {"chain": [{"domain", "code"}...], "chainTruncated": 0 or 1}. The
// chain lists the error, then what caused it: its errno as a link of the
// system error domain (when the error is not itself of that domain), then its
// underlying error, and so on. A domain that is empty or not UTF-8 reads
// "unknown"; a longer one is cut to its first 128 UTF-16 units. The walk
// stops after 8 links, or at an error already listed (the same object: a
// chain that loops); either way with an error still unlisted "chainTruncated"
// is 1. No error (nullptr) gives an empty chain and 0.
Json OstrelApplicationErrorSummary(const Error* error);

}  // namespace ostrel::studio
