// Table link information: the column pairs of every reference from one
// table's dictionary to another table, combined columns component by
// component.
#pragma once

#include "cknerror.h"

struct dd_table;

// Adds the pairs of the references from first to second to the zeroed record;
// 200, 203 or 521 (recorded, with the second table's name).
uint32_t findTableLinks(const dd_table &first, const dd_table &second, KnLinkInfo &record, CKnError &error);
// Frees a record with everything it holds (null does nothing).
void FreeLinkInfo(KnLinkInfo *record);
