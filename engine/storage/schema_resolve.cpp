// ResolveTableName (see schema.h): a table name written in mapped form, put back to the name
// the cache stores, in the name node and in the column qualifiers that used it.
#include <cstdint>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

namespace {

// The identifier leaf under an NK_TABLE_NAME child of node; null when there is none.
TreeNode* QualifierLeaf(TreeNode* node) {
  TreeNode* child = GetChildNode(node, 1);
  if (!child || child->kind != NK_TABLE_NAME) return nullptr;
  TreeNode* leaf = GetChildNode(child, 1);
  return leaf && leaf->kind == NK_IDENTIFIER ? leaf : nullptr;
}

void RenameQualifiers(TreeNode* node, uint32_t oldName, uint32_t newName) {
  if (!node) return;
  if (node->kind == NK_COLUMN_REF || node->kind == NK_SELECT_ALL_COLUMNS) {
    TreeNode* leaf = QualifierLeaf(node);
    if (leaf && leaf->firstChild == oldName) leaf->firstChild = newName;
  }
  uint16_t count = node->childCount;
  TreeNode* child = count ? LinkedNode(node, node->firstChild) : nullptr;
  for (uint16_t i = 0; i < count && child; ++i) {
    RenameQualifiers(child, oldName, newName);
    child = i + 1 < count ? LinkedNode(child, child->nextSibling) : nullptr;
  }
}

}  // namespace

void ResolveTableName(StatementBlock* statement, TreeNode* subtree, TreeNode* nameNode) {
  if (!statement || !nameNode) return;
  ConnectionBlock* connection = statement->connection;
  TreeNode* leaf = nameNode;
  if (nameNode->kind == NK_TABLE_NAME) leaf = GetChildNode(nameNode, 1);
  if (!connection || !leaf || leaf->kind != NK_IDENTIFIER) return;
  uint32_t oldName = leaf->firstChild;

  char stored[kWrittenTableNameSize] = {0};
  if (!FindTableByMappedName(connection, oldName, kLookupStatementIds, nullptr, nullptr,
                             stored) &&
      !FindTableByAlias(connection, oldName, kLookupStatementIds, stored))
    return;
  uint32_t newName = InternStatementIdentifier(statement, stored);
  leaf->firstChild = newName;
  RenameQualifiers(subtree, oldName, newName);
}
