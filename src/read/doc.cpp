// SPDX-License-Identifier: Apache-2.0
// The document model's lookup of entries by object number.
#include "doc.h"

#include "hard_limits.h"

#include <algorithm>

// The table does not follow changes to d.objs: after entries are added, removed or moved,
// doc_index_lookup must run before the next lookup.
const objrec *doc_find(const doc &d, int64_t num)
{
    if (num < 0 || num >= static_cast<int64_t>(d.slot_of.size()))
        return nullptr;
    int32_t slot = d.slot_of[static_cast<size_t>(num)] - 1;
    return slot < 0 ? nullptr : &d.objs[static_cast<size_t>(slot)];
}

void doc_index_lookup(doc &d)
{
    int64_t top = 0;
    for (const objrec &rec : d.objs)
        if (rec.num <= max_object_number)
            top = std::max(top, rec.num);
    d.slot_of.assign(static_cast<size_t>(top) + 1);
    for (size_t slot = 0; slot < d.objs.size(); slot++) {
        int64_t num = d.objs[slot].num;
        // Only an empty place is filled, so the first entry wins: number 7 in slots 2 and 5 keeps
        // 3, which doc_find turns back into slot 2.
        if (num >= 0 && num <= top && d.slot_of[static_cast<size_t>(num)] == 0)
            d.slot_of[static_cast<size_t>(num)] = static_cast<int32_t>(slot) + 1;
    }
}
