#pragma once
// 32768 bytes of static storage that the decoder of the current member owns: region A of 16384
// bytes, regions B and C of 8192 bytes each. Each decoder sets up what it relies on at the start
// of every member, so nothing in it survives from one member to the next.

#include <cstdint>

constexpr int SHRINK_CODE_COUNT = 8192;
constexpr int REDUCE_SLOTS = 64;

// A node of an Implode decoding tree: first is the child for bit 0 (0 marks a leaf), second the
// child for bit 1, or the symbol of a leaf.
struct TreeNode {
    uint16_t first;
    uint16_t second;
};

constexpr int LITERAL_TREE_NODES = 16384 / sizeof(TreeNode);  // region A
constexpr int SMALL_TREE_NODES = 8192 / sizeof(TreeNode);     // regions B and C

union DecoderWorkArea {
    struct {
        int16_t prefix[SHRINK_CODE_COUNT];  // A
        uint8_t suffix[SHRINK_CODE_COUNT];  // B
        uint8_t stack[SHRINK_CODE_COUNT];   // C
    } shrink;
    struct {
        uint8_t followers[256][REDUCE_SLOTS];  // A
    } reduce;
    struct {
        TreeNode literalTree[LITERAL_TREE_NODES];  // A
        TreeNode lengthTree[SMALL_TREE_NODES];     // B
        TreeNode distanceTree[SMALL_TREE_NODES];   // C
    } implode;
    uint8_t bytes[32768];
};

static_assert(sizeof(DecoderWorkArea) == 32768);

extern DecoderWorkArea decoderWorkArea;
