/*
 * Compares two texts token by token and turns the result into one marked-up text. word_operations
 * numbers the tokens, sets equal ends aside, runs myers on the middle and folds its steps into
 * operations. transcript_diff walks those, holding removed and added text in two buffers until
 * unchanged text or the end flushes them through push_change. count_edits later reads the finished
 * ranges back out of the combined text.
 */
#include "interface/features/kit/transcription/transcript_diff.h"

#include <algorithm>
#include <unordered_map>

#include "core/support/unicode.h"

namespace tavrin::features::transcriptions::detail::transcript_diff {

namespace unicode = tavrin_core::support::unicode;

namespace {

enum class Step : uint8_t { Equal, Delete, Insert };

// The views point into the two compared texts, which must outlive this struct.
struct Tokens {
  std::vector<std::string_view> old_side, new_side;
  std::vector<int> old_ids, new_ids;
};

// Both sides share one id table, so two ids are equal exactly when their tokens are; myers can
// then compare integers instead of strings.
Tokens tokenise(std::string_view raw, std::string_view processed) {
  Tokens t{unicode::word_segments(raw), unicode::word_segments(processed), {}, {}};
  std::unordered_map<std::string_view, int> ids;
  auto intern = [&](const std::vector<std::string_view>& from, std::vector<int>& to) {
    to.reserve(from.size());
    for (auto token : from) to.push_back(ids.try_emplace(token, static_cast<int>(ids.size())).first->second);
  };
  intern(t.old_side, t.old_ids);
  intern(t.new_side, t.new_ids);
  return t;
}

// Myers' greedy O(ND) walk over a[0..n) and b[0..m); false once it would
// do more than `work` steps.
bool myers(const int* a, int n, const int* b, int m, size_t work, std::vector<Step>& script) {
  const int max = n + m;
  // Step d reads diagonals up to d + 1 away from zero, so there is one spare slot at each end. The
  // zero in at(1) starts step 0 at x = 0.
  std::vector<int> v(2 * static_cast<size_t>(max) + 3, 0);
  auto at = [&](int k) -> int& { return v[static_cast<size_t>(k + max + 1)]; };
  // trace[d] keeps the furthest x of every diagonal -d..d after step d.
  std::vector<std::vector<int>> trace;
  int found = -1;
  size_t done = 0;
  for (int d = 0; d <= max && found < 0; ++d) {
    // The step's diagonals, and what it keeps of them.
    done += 2 * static_cast<size_t>(d) + 1;
    if (done > work) return false;
    for (int k = -d; k <= d; k += 2) {
      // Moving down from k + 1 inserts, moving right from k - 1 deletes. Step d writes diagonals
      // of its own parity, so both neighbours still hold the values of step d - 1.
      int x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      int y = x - k;
      const int from = x;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      done += static_cast<size_t>(x - from);
      at(k) = x;
      if (x >= n && y >= m) found = d;
    }
    trace.emplace_back(&at(-d), &at(d) + 1);
  }
  std::vector<Step> reversed;
  int x = n, y = m;
  // Walks back from the end, repeating the forward choice of diagonal from the kept rows. For ids
  // 1 2 against 1 3, found is 2 and the steps come out as Insert, Delete, Equal, which reversed
  // read Equal, Delete, Insert.
  for (int d = found; d > 0; --d) {
    const auto& prev = trace[static_cast<size_t>(d - 1)];
    auto prev_at = [&](int k) { return prev[static_cast<size_t>(k + d - 1)]; };
    const int k = x - y;
    const int prev_k = (k == -d || (k != d && prev_at(k - 1) < prev_at(k + 1))) ? k + 1 : k - 1;
    const int prev_x = prev_at(prev_k), prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) reversed.push_back(Step::Equal), --x, --y;
    reversed.push_back(x == prev_x ? Step::Insert : Step::Delete);
    x = prev_x, y = prev_y;
  }
  while (x > 0 && y > 0) reversed.push_back(Step::Equal), --x, --y;
  script.insert(script.end(), reversed.rbegin(), reversed.rend());
  return true;
}

// Equal and changed operations alternate: a step joins the last one of its sort. The kind follows
// from which sides hold text, so a Delete that gains an insertion becomes Replace.
void append(std::vector<Operation>& ops, Step step, std::string_view old_token, std::string_view new_token) {
  const bool equal = step == Step::Equal;
  if (ops.empty() || (ops.back().kind == Operation::Equal) != equal)
    ops.push_back(Operation{equal ? Operation::Equal : Operation::Delete, {}, {}});
  auto& op = ops.back();
  op.old_text += old_token;
  op.new_text += new_token;
  if (!equal)
    op.kind = op.old_text.empty()   ? Operation::Insert
              : op.new_text.empty() ? Operation::Delete
                                    : Operation::Replace;
}

}  // namespace

std::vector<Operation> word_operations(std::string_view raw, std::string_view processed, size_t work) {
  const Tokens t = tokenise(raw, processed);
  const int n = static_cast<int>(t.old_ids.size()), m = static_cast<int>(t.new_ids.size());
  int prefix = 0;
  while (prefix < n && prefix < m && t.old_ids[prefix] == t.new_ids[prefix]) ++prefix;
  // The suffix may not reach into the prefix. With "a a" against "a" the prefix takes the one new
  // token, and a suffix counting it again would make mid_m -1.
  int suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && t.old_ids[n - 1 - suffix] == t.new_ids[m - 1 - suffix])
    ++suffix;

  std::vector<Step> script(static_cast<size_t>(prefix), Step::Equal);
  const int mid_n = n - prefix - suffix, mid_m = m - prefix - suffix;
  if (!myers(t.old_ids.data() + prefix, mid_n, t.new_ids.data() + prefix, mid_m, work, script)) {
    // Too much work: the middle as one deletion and one insertion.
    script.resize(static_cast<size_t>(prefix));
    script.insert(script.end(), static_cast<size_t>(mid_n), Step::Delete);
    script.insert(script.end(), static_cast<size_t>(mid_m), Step::Insert);
  }
  script.insert(script.end(), static_cast<size_t>(suffix), Step::Equal);

  std::vector<Operation> ops;
  size_t i = 0, j = 0;
  // The script accounts for each token of both sides once, which keeps i and j in range.
  for (Step step : script) {
    std::string_view old_token = step != Step::Insert ? t.old_side[i++] : std::string_view();
    std::string_view new_token = step != Step::Delete ? t.new_side[j++] : std::string_view();
    append(ops, step, old_token, new_token);
  }
  return ops;
}

void push_change(std::string& combined, std::vector<EditRange>& edits, std::string& removed,
                 std::string& added) {
  for (auto [buffer, edit] : {std::pair{&removed, Edit::Removed}, std::pair{&added, Edit::Added}}) {
    if (buffer->empty()) continue;
    // The range is taken before the text is appended, while size() is still its start.
    edits.push_back(EditRange{{combined.size(), combined.size() + buffer->size()}, edit});
    combined += *buffer;
    buffer->clear();
  }
}

Diff transcript_diff(std::string_view raw, std::string_view processed, size_t work) {
  const auto ops = word_operations(raw, processed, work);
  Diff out;
  out.combined.reserve(raw.size() + processed.size());
  std::string removed, added;
  for (size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    if (op.kind != Operation::Equal) {
      removed += op.old_text;
      added += op.new_text;
      continue;
    }
    // A space between two replaced words joins the replacement on both sides.
    const bool last = i + 1 == ops.size();
    // An Equal that is not last has a change after it. "foo bar" against "baz qux" thus gives "foo
    // barbaz qux" with ranges 0 to 7 and 7 to 14. With one buffer empty the space stays unchanged
    // text.
    if (!last && unicode::is_blank(op.old_text) && !removed.empty() && !added.empty()) {
      removed += op.old_text;
      added += op.old_text;
      continue;
    }
    push_change(out.combined, out.edits, removed, added);
    out.combined += op.old_text;
  }
  push_change(out.combined, out.edits, removed, added);
  return out;
}

size_t counted_words(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(
      unicode::word_segments(text), [](std::string_view segment) { return !unicode::is_blank(segment); }));
}

// Joined spaces inside a range add nothing to the counts.
WordCounts count_edits(const Diff& diff) {
  WordCounts counts;
  for (const auto& e : diff.edits) {
    const auto text = std::string_view(diff.combined).substr(e.range.start, e.range.end - e.range.start);
    (e.edit == Edit::Removed ? counts.removed : counts.added) += counted_words(text);
  }
  return counts;
}

}  // namespace tavrin::features::transcriptions::detail::transcript_diff
