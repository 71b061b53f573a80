// The page tree: the catalog, the walk of /Pages and /Page objects into the
// page list, inherited attributes and page boxes.
#pragma once

#include "doc.h"

// Fills d.pages from the catalog's page tree; an error with its message
// when the tree cannot be walked or holds no page.
void load_pages(doc &d);
// The pages of the trailer's catalog into d.pages and d.catalog when its
// tree is whole: every kid a page or a node of the index, none too deep.
// False, d.pages left empty, otherwise.
bool load_whole_tree(doc &d);

// 1 for /Type /Page, 2 for /Type /Pages, 0 otherwise.
int obj_type(const doc &d, const objrec &rec);
