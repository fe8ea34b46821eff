/*
 * Reduces the colours of one or more images to a palette by gathering samples in a 16-way tree and
 * cutting colour space into boxes. PaletteQuantiserInit comes first, since it fills the table that
 * tree paths are built from. PaletteQuantiserAddImage then adds samples,
 * PaletteQuantiserMakePalette writes the palette and stamps an index on the leaves, and
 * PaletteQuantiserMapPixels follows the same paths to read those indices back. Boxes store no
 * samples: their statistics are gathered from the tree again whenever they are needed.
 */
#include "engine/src/palquant.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"

// Running totals for the samples that share the top five bits of all four channels; sum holds
// channels scaled to 0..1 and multiplied by the image weight.
struct QuantLeaf {
    float weight;
    float sum[4]; // red, green, blue, alpha
    float sumSquares;
    // 0xFF until PaletteQuantiserMakePalette assigns a palette entry.
    uint8_t index;
};

// The union carries no tag, so code must track the level to pick a member: levels below
// QUANT_DEPTH hold children, level QUANT_DEPTH holds a leaf.
struct QuantNode {
    union {
        QuantNode* children[16];
        QuantLeaf leaf;
    };
};

namespace {
constexpr uint32_t kNodesPerBlock = 64;

// Shared by all quantisers. Entry v has the five bits of v reversed and set four apart, so bit 4
// lands at bit 0 and bit 0 at bit 16.
uint32_t s_spread[32];

struct Stats {
    float weight = 0.0f;
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float sumSquares = 0.0f;
};

// Packs the path from root to leaf, four bits a level, lowest nibble first. That nibble holds the
// top bits of red, green, blue and alpha, so red 128 with the rest 0 gives code 8: child 8 at the
// root, then child 0 four times.
uint32_t PathCode(const uint8_t* c) {
    return s_spread[c[0] >> 3] << 3 | s_spread[c[1] >> 3] << 2 | s_spread[c[2] >> 3] << 1 |
           s_spread[c[3] >> 3];
}

QuantNode* NewNode(FreeList* nodes, bool leaf) {
    auto* node = static_cast<QuantNode*>(EngineFreeListAlloc(nodes));
    if (!node) return nullptr;
    std::memset(static_cast<void*>(node), 0, sizeof(QuantNode));
    if (leaf) node->leaf.index = 0xFF;
    return node;
}

void FreeNodes(FreeList* nodes, QuantNode* node, int32_t level) {
    if (!node) return;
    if (level < QUANT_DEPTH) {
        for (QuantNode* child : node->children) FreeNodes(nodes, child, level + 1);
    }
    EngineFreeListFree(nodes, node);
}

// Visits the leaves inside a box; coordinates are the 5-bit cell of each channel.
template <typename Visit>
void ForLeavesIn(QuantNode* node, int32_t level, const uint8_t* prefix,
                 const PaletteQuantiserBox& box, Visit&& visit) {
    if (!node) return;
    // A node covers `span` cells per channel: 32 at the root, 1 at a leaf. A prefix of 3 at level
    // 2 covers cells 24 to 31, so a box with max 24 skips the whole subtree.
    const int32_t span = 1 << (QUANT_DEPTH - level);
    for (int c = 0; c < 4; ++c) {
        const int32_t low = prefix[c] * span;
        if (low + span <= box.min[c] || low >= box.max[c]) return;
    }
    if (level == QUANT_DEPTH) {
        visit(node->leaf);
        return;
    }
    for (int32_t child = 0; child < 16; ++child) {
        if (!node->children[child]) continue;
        const uint8_t next[4] = {
            static_cast<uint8_t>(prefix[0] << 1 | ((child >> 3) & 1)),
            static_cast<uint8_t>(prefix[1] << 1 | ((child >> 2) & 1)),
            static_cast<uint8_t>(prefix[2] << 1 | ((child >> 1) & 1)),
            static_cast<uint8_t>(prefix[3] << 1 | (child & 1)),
        };
        ForLeavesIn(node->children[child], level + 1, next, box, visit);
    }
}

Stats BoxStats(QuantNode* root, const PaletteQuantiserBox& box) {
    Stats s;
    const uint8_t origin[4] = {0, 0, 0, 0};
    ForLeavesIn(root, 0, origin, box, [&s](const QuantLeaf& leaf) {
        s.weight += leaf.weight;
        for (int c = 0; c < 4; ++c) s.sum[c] += leaf.sum[c];
        s.sumSquares += leaf.sumSquares;
    });
    return s;
}

float SquaredSums(const Stats& s) {
    return s.sum[0] * s.sum[0] + s.sum[1] * s.sum[1] + s.sum[2] * s.sum[2] + s.sum[3] * s.sum[3];
}

// Spread of the box around its mean, left as a total and not divided by the weight, so heavily
// used boxes tend to be cut first. Two samples of weight 1 with red 0 and 1, other channels 0,
// give 1 - 1 / 2 = 0.5.
float Variance(QuantNode* root, const PaletteQuantiserBox& box) {
    const Stats s = BoxStats(root, box);
    if (s.weight <= 0.0f) return 0.0f;
    return s.sumSquares - SquaredSums(s) / s.weight;
}

void Entry(uint8_t* out, float weight, const float* sum) {
    for (int c = 0; c < 4; ++c) {
        // Scaling by 255.9999 keeps a mean of 1.0 at 255 after truncation; 256 would not fit the
        // byte.
        out[c] = weight > 0.0f ? static_cast<uint8_t>(sum[c] * (255.9999f / weight)) : 0;
    }
}

int32_t CountLeaves(QuantNode* node, int32_t level) {
    if (!node) return 0;
    if (level == QUANT_DEPTH) return 1;
    int32_t n = 0;
    for (QuantNode* child : node->children) n += CountLeaves(child, level + 1);
    return n;
}

void NumberLeaves(QuantNode* node, int32_t level, uint8_t* palette, int32_t* next) {
    if (!node) return;
    if (level == QUANT_DEPTH) {
        node->leaf.index = static_cast<uint8_t>(*next);
        Entry(palette + 4 * *next, node->leaf.weight, node->leaf.sum);
        ++*next;
        return;
    }
    for (QuantNode* child : node->children) NumberLeaves(child, level + 1, palette, next);
}

// The best cut of one channel of a box with statistics `whole`; 0 when none.
float BestCut(QuantNode* root, const PaletteQuantiserBox& box, const Stats& whole, int channel,
              int32_t* cut) {
    float best = 0.0f;
    float previous = 0.0f;
    bool havePrevious = false;
    // A cut t splits the channel into [min, t) and [t, max). The first t leaves the lower side
    // empty and is passed over by the weight test below.
    for (int32_t t = box.min[channel]; t < box.max[channel]; ++t) {
        PaletteQuantiserBox lower = box;
        lower.max[channel] = static_cast<uint8_t>(t);
        const Stats low = BoxStats(root, lower);
        Stats high;
        high.weight = whole.weight - low.weight;
        for (int c = 0; c < 4; ++c) high.sum[c] = whole.sum[c] - low.sum[c];
        if (low.weight <= 0.0f || high.weight <= 0.0f) continue;
        // The box's sumSquares is the same for every cut, so the highest score means the least
        // variance left in the two halves together.
        const float score = SquaredSums(low) / low.weight + SquaredSums(high) / high.weight;
        if (score > best) {
            best = score;
            *cut = t;
        } else if (havePrevious && score < previous) {
            // Ends at the first fall, which saves walking the tree for the remaining cuts; the cut
            // found is the first peak along the channel.
            break;
        }
        previous = score;
        havePrevious = true;
    }
    return best;
}

const uint8_t* SampleColour(const Image* image, int32_t x, int32_t y) {
    const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
    // Palette images are read as one byte per pixel, for depth 4 as well as 8.
    if (image->depth == 32) return row + 4 * static_cast<ptrdiff_t>(x);
    return image->palette + 4 * row[x];
}

bool Samples(const Image* image) {
    if (!image->pixels) return false;
    return image->depth == 32 || ((image->depth == 4 || image->depth == 8) && image->palette);
}
} // namespace

// Overwrites whatever q held, so an earlier quantiser must be released first. Returns 1, or 0
// after posting out of memory.
int32_t PaletteQuantiserInit(PaletteQuantiser* q) {
    for (uint32_t v = 0; v < 32; ++v) {
        uint32_t spread = 0;
        for (uint32_t b = 0; b < 5; ++b) {
            if (v & (1u << b)) spread |= 1u << (4 * (4 - b));
        }
        s_spread[v] = spread;
    }
    *q = PaletteQuantiser{};
    q->boxes = static_cast<PaletteQuantiserBox*>(
        EngineCalloc(QUANT_MAX_COLOURS, sizeof(PaletteQuantiserBox)));
    q->variances = static_cast<float*>(EngineCalloc(QUANT_MAX_COLOURS, sizeof(float)));
    q->nodes = FreeListCreate(sizeof(QuantNode), kNodesPerBlock, 4, 1, nullptr);
    q->root = q->nodes ? NewNode(q->nodes, false) : nullptr;
    if (!q->boxes || !q->variances || !q->root) {
        PaletteQuantiserRelease(q);
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return 0;
    }
    return 1;
}

void PaletteQuantiserAddImage(PaletteQuantiser* q, const Image* image, float weight) {
    if (!q->root || !Samples(image)) return;
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* colour = SampleColour(image, x, y);
            uint32_t code = PathCode(colour);
            QuantNode* node = q->root;
            for (int32_t level = 0; level < QUANT_DEPTH && node; ++level) {
                QuantNode*& child = node->children[code & 15];
                code >>= 4;
                if (!child) child = NewNode(q->nodes, level == QUANT_DEPTH - 1);
                node = child;
            }
            if (!node) return; // out of memory: the samples so far stay
            QuantLeaf& leaf = node->leaf;
            float squares = 0.0f;
            for (int c = 0; c < 4; ++c) {
                const float v = static_cast<float>(colour[c]) / 255.0f;
                leaf.sum[c] += weight * v;
                squares += (weight * v) * (weight * v);
            }
            leaf.weight += weight;
            leaf.sumSquares += weight * squares;
        }
    }
}

// Returns the number of leaves when each can have its own entry, otherwise maxColours; entries
// that no leaf or box fills are zero. It also writes the leaf indices that
// PaletteQuantiserMapPixels reads.
int32_t PaletteQuantiserMakePalette(uint8_t* palette, int32_t maxColours, PaletteQuantiser* q) {
    if (maxColours > QUANT_MAX_COLOURS) maxColours = QUANT_MAX_COLOURS;
    if (maxColours <= 0 || !q->root) return 0;
    const int32_t leaves = CountLeaves(q->root, 0);
    if (leaves <= maxColours) {
        int32_t next = 0;
        NumberLeaves(q->root, 0, palette, &next);
        std::memset(palette + 4 * next, 0, 4 * static_cast<size_t>(maxColours - next));
        return leaves;
    }

    PaletteQuantiserBox* boxes = q->boxes;
    float* variances = q->variances;
    boxes[0] = PaletteQuantiserBox{{0, 0, 0, 0}, {32, 32, 32, 32}};
    variances[0] = Variance(q->root, boxes[0]);
    int32_t count = 1;
    while (count < maxColours) {
        int32_t chosen = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (variances[i] > 0.0f && (chosen < 0 || variances[i] > variances[chosen])) chosen = i;
        }
        if (chosen < 0) break;
        const Stats whole = BoxStats(q->root, boxes[chosen]);
        float bestScore = 0.0f;
        int bestChannel = -1;
        int32_t bestCut = 0;
        for (int channel = 0; channel < 4; ++channel) {
            int32_t cut = 0;
            const float score = BestCut(q->root, boxes[chosen], whole, channel, &cut);
            if (score > bestScore) {
                bestScore = score;
                bestChannel = channel;
                bestCut = cut;
            }
        }
        if (bestChannel < 0) {
            // No channel gave a cut. Zeroing the variance retires the box, and the loop still ends
            // because each turn either adds a box or retires one.
            variances[chosen] = 0.0f;
            continue;
        }
        boxes[count] = boxes[chosen];
        boxes[count].min[bestChannel] = static_cast<uint8_t>(bestCut);
        boxes[chosen].max[bestChannel] = static_cast<uint8_t>(bestCut);
        variances[chosen] = Variance(q->root, boxes[chosen]);
        variances[count] = Variance(q->root, boxes[count]);
        ++count;
    }

    for (int32_t i = 0; i < maxColours; ++i) {
        Stats s;
        if (i < count) {
            const uint8_t origin[4] = {0, 0, 0, 0};
            ForLeavesIn(q->root, 0, origin, boxes[i], [&s, i](QuantLeaf& leaf) {
                // The boxes are disjoint and together cover all cells, so every leaf gets exactly
                // one index.
                leaf.index = static_cast<uint8_t>(i);
                s.weight += leaf.weight;
                for (int c = 0; c < 4; ++c) s.sum[c] += leaf.sum[c];
            });
        }
        Entry(palette + 4 * i, s.weight, s.sum);
    }
    return maxColours;
}

// Writes one index byte per pixel. Leaves created since the last PaletteQuantiserMakePalette still
// hold 0xFF, so the palette must be made after the last image is added.
void PaletteQuantiserMapPixels(uint8_t* destPixels, int32_t destStride, int32_t,
                               const PaletteQuantiser* q, const Image* image) {
    if (!q->root || !Samples(image)) return;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* out = destPixels + static_cast<ptrdiff_t>(y) * destStride;
        for (int32_t x = 0; x < image->width; ++x) {
            uint32_t code = PathCode(SampleColour(image, x, y));
            const QuantNode* node = q->root;
            for (int32_t level = 0; level < QUANT_DEPTH && node; ++level) {
                node = node->children[code & 15];
                code >>= 4;
            }
            // A colour that was never added has no leaf; it maps to index 0.
            out[x] = node ? node->leaf.index : 0;
        }
    }
}

// Also clears q; with a null root, adding images, making a palette and mapping pixels do nothing.
void PaletteQuantiserRelease(PaletteQuantiser* q) {
    if (q->nodes) {
        FreeNodes(q->nodes, q->root, 0);
        FreeListDestroy(q->nodes);
    }
    EngineFree(q->boxes);
    EngineFree(q->variances);
    *q = PaletteQuantiser{};
}
