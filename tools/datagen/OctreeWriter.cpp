/*
 * Builds a packed octree in two stages. Insertion first grows a temporary tree in which nodes and
 * item lists refer to each other by index. Once the counts are known to fit their 16-bit fields,
 * the output is sized, its header written and the rest zero-filled. A recursive walk then stores
 * nodes, list records and items in place, so the buffer must have its full length before that walk
 * starts.
 */
#include "tools/datagen/OctreeWriter.h"

#include <cstdio>

namespace {

// Cells by their lowest corner: [lo, lo + size) per axis.
struct WriterCell {
    int64_t lo[3];
    int64_t size;
};

struct WriterNode {
    int32_t child[8];  // index of a node, or of a list at the leaf level; -1 none
};

struct WriterTree {
    int64_t leaf;
    std::vector<WriterNode> nodes;
    std::vector<std::vector<uint16_t>> lists;

    // Returns an index because push_back may move the nodes, which would invalidate a pointer or
    // reference held across the call.
    int32_t NewNode()
    {
        WriterNode n;
        for (int32_t &c : n.child) c = -1;
        nodes.push_back(n);
        return int32_t(nodes.size() - 1);
    }

    // Adds the item to every leaf cell its box meets, so one item can land in several lists. An
    // item wholly outside the cube reaches no list, though it still counts towards the item count.
    void Insert(int32_t node, const WriterCell &cell, const OctreeWriterItem &item)
    {
        const int64_t half = cell.size / 2;
        // The children of a cell twice the leaf size are lists, not nodes: with size 16 and leaf
        // 4, the root's children are nodes of size 8, whose children are lists.
        const bool leaves = cell.size == 2 * leaf;
        for (int i = 0; i < 8; i++) {
            WriterCell child = {{cell.lo[0] + (i & 1 ? half : 0), cell.lo[1] + (i & 2 ? half : 0),
                                 cell.lo[2] + (i & 4 ? half : 0)},
                                half};
            bool meets = true;
            for (int a = 0; a < 3; a++)
                meets = meets && item.min[a] < child.lo[a] + half && item.max[a] >= child.lo[a];
            if (!meets) continue;
            if (leaves) {
                if (nodes[node].child[i] < 0) {
                    lists.emplace_back();
                    nodes[node].child[i] = int32_t(lists.size() - 1);
                }
                lists[nodes[node].child[i]].push_back(item.item);
            } else {
                if (nodes[node].child[i] < 0) {
                    int32_t made = NewNode();
                    nodes[node].child[i] = made;
                }
                Insert(nodes[node].child[i], child, item);
            }
        }
    }
};

struct WriterLayout {
    const WriterTree *tree;
    std::vector<uint8_t> *bytes;
    uint32_t table;
    uint32_t nextNode = 0;
    uint32_t nextList = 0;
    uint32_t cursor;

    void Put16(size_t at, uint16_t v)
    {
        (*bytes)[at] = uint8_t(v);
        (*bytes)[at + 1] = uint8_t(v >> 8);
    }
    void Put32(size_t at, uint32_t v)
    {
        Put16(at, uint16_t(v));
        Put16(at + 2, uint16_t(v >> 16));
    }

    uint32_t Write(int32_t node, int64_t cellSize)
    {
        // Taking the number before recursing gives the pre-order. The root takes 0 and is nobody's
        // child, so 0 in a child slot can mean empty.
        const uint32_t number = nextNode++;
        const size_t record = 28 + 20 * size_t(number);
        const bool leaves = cellSize == 2 * tree->leaf;
        uint32_t mask = 0;
        for (int i = 0; i < 8; i++) {
            const int32_t c = tree->nodes[node].child[i];
            uint32_t value = 0;
            if (c >= 0 && leaves) {
                const std::vector<uint16_t> &items = tree->lists[c];
                // Incrementing first starts the lists at 1, leaving record 0 zero and the value 0
                // free for empty slots.
                value = ++nextList;
                const uint32_t at = table + 8 * value;
                Put32(at, uint32_t(items.size()));
                Put32(at + 4, cursor - at);
                for (size_t k = 0; k < items.size(); k++) Put16(cursor + 2 * k, items[k]);
                // Three items advance the cursor by 8 bytes, the last two staying zero as padding.
                cursor += uint32_t(2 * ((items.size() + 1) & ~size_t(1)));
                mask |= 1u << i;
            } else if (c >= 0) {
                value = Write(c, cellSize / 2);
            }
            Put16(record + 4 + 2 * i, uint16_t(value));
        }
        Put32(record, mask);
        return number;
    }
};

bool PowerOfTwo(int64_t v) { return v > 0 && !(v & (v - 1)); }

}  // namespace

bool OctreeWriterBuild(const int32_t centre[3], int32_t size, int32_t leafSize,
                       const std::vector<OctreeWriterItem> &items, DataGenBuffer *out)
{
    if (!PowerOfTwo(size) || !PowerOfTwo(leafSize) || leafSize < 2 || leafSize > size / 2) {
        std::fprintf(stderr, "octree writer: cube %d with leaves of %d is not a power-of-two split\n", size, leafSize);
        return false;
    }
    WriterTree tree;
    tree.leaf = leafSize;
    tree.NewNode();
    uint32_t itemCount = 0;
    // The corners are 64-bit so that a centre near the int32 limits cannot overflow.
    const WriterCell root = {{int64_t(centre[0]) - size / 2, int64_t(centre[1]) - size / 2,
                              int64_t(centre[2]) - size / 2},
                             size};
    for (const OctreeWriterItem &item : items) {
        if (uint32_t(item.item) + 1 > itemCount) itemCount = item.item + 1u;
        tree.Insert(0, root, item);
    }
    // A box that meets a cell meets one of its octants, so every node made
    // leads to a list: there is nothing to prune.
    if (tree.nodes.size() > 65534 || tree.lists.size() > 65534 || itemCount > 65535) {
        std::fprintf(stderr, "octree writer: %zu nodes, %zu lists, %u items do not fit\n", tree.nodes.size(),
                     tree.lists.size(), itemCount);
        return false;
    }
    size_t itemWords = 0;
    for (const std::vector<uint16_t> &l : tree.lists) itemWords += (l.size() + 1) & ~size_t(1);
    const size_t nodesEnd = 28 + 20 * tree.nodes.size();
    // One node and one single-item list take 48 + 16 + 4 = 68 bytes, the 16 covering list 0 as
    // well.
    const size_t bytes = (nodesEnd + 8 * (tree.lists.size() + 1) + 2 * itemWords + 3) & ~size_t(3);

    int shift = 0;
    while (!((leafSize >> shift) & 1)) shift++;
    // A leaf size of 64 has lowest bit 6 and gives 3; a leaf size of 4 would give -1 and is held
    // at 0.
    shift = shift - 3 < 0 ? 0 : shift - 3;

    DataGenBuffer &b = *out;
    b.bytes.clear();
    b.I32(leafSize);
    b.U16(uint16_t(itemCount));
    b.U8(uint8_t(shift));
    b.U8(0x1);
    b.U32(uint32_t(nodesEnd));
    for (int a = 0; a < 3; a++) b.I32(centre[a]);
    b.I32(size);
    b.Zeros(bytes - b.Size());
    WriterLayout layout{&tree, &b.bytes, uint32_t(nodesEnd), 0, 0, uint32_t(nodesEnd + 8 * (tree.lists.size() + 1))};
    layout.Write(0, size);
    return true;
}
