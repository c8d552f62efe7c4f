// Plan texts for tests: what the optimizer left in a statement, one line per record group.
//
//   block B[ in E][ union U][ KIND][ mode M][ distinct][ group by N][ distinct aggregates N]:
//       NAME METHOD, NAME METHOD ...          the block's tables in join order
//   union U: block B table T[ distinct]       the left-most member's block and first table
//   order by N                                 when the executor sorts by N items
//   temporary database                         when the plan needs it
//
// KIND is the predicate a subquery block serves (EXISTS, IN, NOT, ALL, ANY, or a comparison
// kind such as LT), without "NK_"; NAME is the table's correlation name; METHOD is "scan" for
// a scan and "method N tag C path P" otherwise.
#pragma once

#include <string>

struct StatementBlock;

std::string PrintPlan(StatementBlock* statement);

// The clause lists of every table reference, one line each:
//   NAME: F(P ...) S(C ...) W(C:KIND ...) J(C:KIND ...) G(C ...) H(C ...) O(C:L ...)
//         partners P(C ...) ... [parent NAME] [child NAME]
// Lists 0-6 (partners, select list, WHERE, join, GROUP BY, HAVING, ORDER BY) are shown when
// they have uses: a use is its column (a partner's qualifier in list 0), with the comparison it
// stands in for WHERE and join uses and its direction letter for ORDER BY uses. "partners"
// lists the join columns recorded per partner.
std::string PrintColumnLists(StatementBlock* statement);
