/*
 * Checks what unlocking a pipeline works out about clusters: the packet slot of each interest,
 * what continues past each output, what the caller must supply and which arrangements are refused.
 * Tests describe nodes with TestNode, link them while the pipeline is locked, unlock it, then read
 * the node arrays or run it. In a run the maker fills slots and hands on, unwanted clusters are
 * dropped, and the consumer looks at the same packet. Behaviours are plain function pointers, so
 * lambdas report through statics such as Seen. The record sort is tested separately at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "tests/engine/src/pipe/p2/node_fixture.h"

namespace {

constexpr uint32_t PASS = PIPELINE_DISPOSITION_PASS;
// A node that fills a cluster gives it MAKE on the output it leaves by; DROP ends the cluster
// there.
constexpr uint32_t MAKE = PIPELINE_DISPOSITION_VALIDATE;
constexpr uint32_t DROP = PIPELINE_DISPOSITION_INVALIDATE;
// Makers list their cluster with NONE: they are interested in it, but nobody upstream has to
// provide it.
constexpr int32_t NONE = PIPELINE_REQUIREMENT_DONT_WANT;
constexpr int32_t REQUIRED = PIPELINE_REQUIREMENT_REQUIRED;
constexpr int32_t OPTIONAL = PIPELINE_REQUIREMENT_OPTIONAL;

// Cluster definitions in one array, so their addresses ascend with the index.
ClusterDefinition g_clusters[40];
ClusterDefinition* const X = &g_clusters[0];
ClusterDefinition* const Y = &g_clusters[1];
ClusterDefinition* const Z = &g_clusters[2];

class DependencyTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // The definitions are file-wide, so they are written afresh for each test. The third value
        // differs per cluster, so a test can recognise it later: X carries 0x100, which the
        // consumer finds as creationAttributes.
        for (size_t i = 0; i < 40; ++i)
            g_clusters[i] = ClusterDefinition{"C.csl", 0, 0x100u + uint32_t(i), 0};
    }
    // The cluster of the running packet that holds the node's interest, or null.
    static Cluster* SlotOf(PipelineNode* node, int32_t interest) {
        Pipeline* p = PipelineGetExecution()->pipeline;
        EXPECT_EQ(p->packet->inputToClusterSlot, node->inputToClusterSlot); // the packet is here
        int32_t slot = p->packet->inputToClusterSlot[interest];
        return slot < 0 ? nullptr : &PacketGetClusters(p->packet)[slot];
    }
    // Does by hand what a node does when it fills a cluster. The data must hold four elements if a
    // reader relies on numUsed, because the count is fixed.
    static void Fill(PipelineNode* node, int32_t interest, void* data, uint16_t flags) {
        Cluster* c = SlotOf(node, interest);
        ASSERT_NE(c, nullptr);
        c->data = data;
        c->flags = flags;
        c->numUsed = 4;
        // The references are ordered by slot, not by interest, so the index goes through the
        // node's map first.
        c->clusterRef = node->slotClusterRefs[node->inputToClusterSlot[interest]];
        // Marks the packet as being worked on; the hand-on then moves it to
        // PIPELINE_PACKET_HANDED_ON, which a consumer checks below.
        PipelineGetExecution()->pipeline->packetState = PIPELINE_PACKET_IN_USE;
    }
    static std::vector<int32_t>& Seen() {
        static std::vector<int32_t> v;
        return v;
    }
};

TEST_F(DependencyTest, NodesWithoutClustersGetNoSlots) {
    TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 0);
    a.Private(5);
    Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    EXPECT_EQ(p->packetNumClusterSlots, 0);
    EXPECT_EQ(p->numInputRequirements, 0);
    EXPECT_EQ(p->inputRequirements, nullptr);
    // The packet is there as soon as the pipeline is unlocked, before any run and even without a
    // slot to hold.
    ASSERT_NE(p->packet, nullptr);
    EXPECT_EQ(p->packet->numClusters, 0);
    EXPECT_EQ(p->packet->pipeline, p);
    for (int32_t i = 0; i < 3; ++i) {
        // With no slots there is nothing to drop on any output, so the first word has all its bits
        // set and the per-slot arrays are not made.
        EXPECT_EQ(p->nodes[i].slotsContinue[0], 0xFFFFFFFFu);
        EXPECT_EQ(p->nodes[i].slotClusterRefs, nullptr);
        EXPECT_EQ(p->nodes[i].inputToClusterSlot, nullptr);
    }
    // Private data: 5 bytes take 8, zeroed.
    ASSERT_NE(p->nodes[0].privateData, nullptr);
    EXPECT_EQ(std::memcmp(p->nodes[0].privateData, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(p->nodes[1].privateData, nullptr);
    PipelineDestroy(p);
}

TEST_F(DependencyTest, ClusterDataFlowsFromMakerToConsumer) {
    TestNode maker("Maker.csl", 1), user("User.csl", 0);
    maker.Wants(X, NONE).On(0, X, MAKE);
    user.Wants(X, REQUIRED);
    maker.Does([](TestNode&, PipelineNode* node, const PipelineExecParams* params) {
        // The data comes from the pipeline heap, and flags of 0 leave it to the pipeline to free
        // when the cluster is dropped or the packet released.
        auto* data = static_cast<int32_t*>(PipelineHeapAlloc(params->heap, 4 * sizeof(int32_t)));
        for (int32_t i = 0; i < 4; ++i) data[i] = 10 + i;
        Fill(node, 0, data, 0);
        // Returning the hand-on's result lets a failure in the consumer reach PipelineExecute.
        return PipelineNodeHandOn(PipelineGetExecution()->pipeline, node, 0, params);
    });
    user.Does([](TestNode&, PipelineNode* node, const PipelineExecParams*) {
        Cluster* c = SlotOf(node, 0);
        // A false result fails the run, and with it the test, instead of reading through a null
        // pointer.
        if (!c || !c->data) return false;
        EXPECT_EQ(c->clusterRef->clusterDef, X);
        EXPECT_EQ(c->clusterRef->creationAttributes, 0x100u);
        EXPECT_EQ(PipelineGetExecution()->pipeline->packetState, PIPELINE_PACKET_HANDED_ON);
        const auto* data = static_cast<const int32_t*>(c->data);
        // Copied out, because the data goes back to the heap before PipelineExecute returns.
        Seen().assign(data, data + c->numUsed);
        return true;
    });
    Pipeline* p = Build({{maker.Def(), user.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    // Maker and user share slot 0. In slotsContinue the first word speaks for all slots together
    // and word 1 + s for slot s, with bit 0 for output 0. X goes on over the maker's output, so
    // both words are 1; the user has no output, so its slot word is 0.
    EXPECT_EQ(p->packetNumClusterSlots, 1);
    EXPECT_EQ(p->nodes[0].inputToClusterSlot[0], 0);
    EXPECT_EQ(p->nodes[1].inputToClusterSlot[0], 0);
    EXPECT_EQ(p->nodes[0].slotsContinue[0], 1u);
    EXPECT_EQ(p->nodes[0].slotsContinue[1], 1u);
    EXPECT_EQ(p->nodes[1].slotsContinue[1], 0u);
    // Both nodes point at the same reference, because a cluster definition has one reference per
    // pipeline.
    EXPECT_EQ(p->nodes[0].slotClusterRefs[0], p->nodes[1].slotClusterRefs[0]);
    EXPECT_EQ(p->numInputRequirements, 0); // the entry node makes it

    Seen().clear();
    ASSERT_EQ(PipelineExecute(p, nullptr, true), p);
    EXPECT_EQ(Seen(), (std::vector<int32_t>{10, 11, 12, 13}));
    // Released at the end: slot empty, data back in the heap.
    EXPECT_EQ(p->packetState, PIPELINE_PACKET_RELEASED);
    EXPECT_EQ(PacketGetClusters(p->packet)[0].clusterRef, nullptr);
    EXPECT_EQ(PacketGetClusters(p->packet)[0].data, nullptr);
    // A single free region of the full size shows that the maker's data was freed and merged with
    // the rest.
    EXPECT_EQ(PipelineGetHeap()->freeEntryCount, 1);
    EXPECT_EQ(PipelineGetHeap()->freeEntries[0].size, 4096 - 3 * sizeof(PipelineHeapHeader));
    PipelineDestroy(p);
}

TEST_F(DependencyTest, HandingOnDropsClustersThatDoNotGoOn) {
    // The maker fills X (wanted downstream) and two forced clusters nobody
    // downstream wants: Y with external data, Z with heap data.
    TestNode maker("Maker.csl", 1), user("User.csl", 0);
    // Forcing Y and Z gives them slots although no node asks for them, so there is something to
    // drop at the hand-on.
    maker.Wants(X, NONE).On(0, X, MAKE).Wants(Y, NONE, true).Wants(Z, NONE, true);
    user.Wants(X, REQUIRED);
    static int32_t external[4];
    static void* zData;
    maker.Does([](TestNode&, PipelineNode* node, const PipelineExecParams* params) {
        Fill(node, 0, PipelineHeapAlloc(params->heap, 64), 0);
        // This memory does not belong to the heap. The flag says so, and dropping the cluster must
        // only empty the slot.
        Fill(node, 1, external, CLUSTER_EXTERNAL_DATA);
        zData = PipelineHeapAlloc(params->heap, 64);
        Fill(node, 2, zData, 0);
        return PipelineNodeHandOn(PipelineGetExecution()->pipeline, node, 0, params);
    });
    user.Does([](TestNode&, PipelineNode* node, const PipelineExecParams*) {
        Pipeline* p = PipelineGetExecution()->pipeline;
        Cluster* clusters = PacketGetClusters(p->packet);
        Seen().clear();
        // One entry per slot, in slot order and not in the order of the maker's list: 1 where data
        // is left, otherwise 0.
        for (int32_t s = 0; s < p->packetNumClusterSlots; ++s)
            Seen().push_back(clusters[s].data != nullptr);
        EXPECT_NE(SlotOf(node, 0)->data, nullptr);
        // Z's region went back to the heap: only X's is still taken.
        EXPECT_EQ(PipelineGetHeap()->freeEntryCount, 1);
        // X's 64 bytes and one 32-byte header are in use. Z was allocated right after X and before
        // the free tail, so its freed region joins the tail: 4096 - 96 - 96 = 3904 bytes in one
        // piece.
        EXPECT_EQ(PipelineGetHeap()->freeEntries[0].size,
                  4096 - 3 * sizeof(PipelineHeapHeader) - 64 - 32);
        return true;
    });
    Pipeline* p = Build({{maker.Def(), user.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    ASSERT_EQ(p->packetNumClusterSlots, 3);
    const int32_t* slots = p->nodes[0].inputToClusterSlot;
    // The forced clusters are listed before X, which the maker adds for its output.
    EXPECT_EQ(slots[0], 2);
    EXPECT_EQ(slots[1], 0);
    EXPECT_EQ(slots[2], 1);
    // Not everything continues over output 0, so the common word is 0 and the slots are judged one
    // by one; Y's own word is 0 as well.
    EXPECT_EQ(p->nodes[0].slotsContinue[0], 0u);
    EXPECT_EQ(p->nodes[0].slotsContinue[1 + slots[1]], 0u);
    ASSERT_EQ(PipelineExecute(p, nullptr, true), p);
    // Only X's slot keeps its data, so with X in slot 2 the expected list is 0, 0, 1.
    std::vector<int32_t> expected(3, 0);
    expected[static_cast<size_t>(slots[0])] = 1;
    EXPECT_EQ(Seen(), expected);
    PipelineDestroy(p);
}

// One arrangement that unlocking must refuse. setUp receives the three nodes in chain order,
// before their definitions are fixed by Def.
struct ErrorCase {
    const char* name;
    std::function<void(TestNode&, TestNode&, TestNode&)> setUp;
    int32_t error;
};

TEST_F(DependencyTest, AnalysisRefusalsTable) {
    const ErrorCase cases[] = {
        {"required cluster invalidated upstream",
         [](TestNode& a, TestNode& b, TestNode& c) {
             // X does exist for a while: A makes it, B ends it on the only way to C, and C still
             // insists on it.
             a.Wants(X, NONE).On(0, X, MAKE);
             b.Wants(X, NONE).On(0, X, DROP);
             c.Wants(X, REQUIRED);
         },
         ERR_PIPELINE_REQUIRED_CLUSTER_INVALIDATED},
        {"required cluster invalidated by all others",
         [](TestNode&, TestNode& b, TestNode& c) {
             // B does not name Y, so its rule for unlisted clusters applies. Nothing makes Y here,
             // and the caller could not supply it either, because B would drop it.
             b.Others(0, DROP);
             c.Wants(Y, REQUIRED);
         },
         ERR_PIPELINE_REQUIRED_CLUSTER_INVALIDATED},
        {"cluster twice",
         [](TestNode&, TestNode& b, TestNode&) { b.Wants(X, NONE).Wants(X, REQUIRED); },
         ERR_PIPELINE_CLUSTER_TWICE},
        {"cluster without definition",
         [](TestNode& a, TestNode&, TestNode&) { a.Wants(nullptr, NONE); },
         ERR_PIPELINE_CLUSTER_WITHOUT_DEFINITION},
        {"33 clusters at one node",
         [](TestNode& a, TestNode& b, TestNode& c) {
             // A's sixteen clusters cross B on their way to C, B makes sixteen more, and the
             // forced one belongs to B alone: 16 + 16 + 1 = 33 meet at B.
             for (int i = 0; i < 16; ++i) a.Wants(&g_clusters[i], NONE).On(0, &g_clusters[i], MAKE);
             for (int i = 16; i < 32; ++i)
                 b.Wants(&g_clusters[i], NONE).On(0, &g_clusters[i], MAKE);
             b.Wants(&g_clusters[32], NONE, true);
             for (int i = 0; i < 32; ++i) c.Wants(&g_clusters[i], REQUIRED);
         },
         ERR_PIPELINE_WORK_AREA},
    };
    for (const ErrorCase& k : cases) {
        SCOPED_TRACE(k.name);
        TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 0);
        k.setUp(a, b, c);
        Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
        EXPECT_EQ(PipelineUnlock(p), nullptr);
        ExpectError(k.error);
        // A refused unlock leaves the pipeline locked with its nodes in place, so the caller may
        // change it and try again.
        EXPECT_EQ(p->locked, 1);
        EXPECT_EQ(p->numNodes, 3);
        // The analysis comes before any definition is initialised, so a refusal leaves no
        // definition to terminate.
        EXPECT_EQ(a.defInits + b.defInits + c.defInits, 0);
        PipelineDestroy(p);
    }
}

TEST_F(DependencyTest, SlotsAreSharedOnlyByClustersThatNeverMeet) {
    struct Case {
        const char* name;
        bool xGoesOn; // X travels on to the last node too
        int32_t slotCount;
        int32_t ySlot;
    };
    // In the first row X ends at n1 before Y begins at n2, so both use slot 0. In the second X is
    // still travelling when Y is made, so Y needs slot 1.
    const Case cases[] = {
        {"disjoint", false, 1, 0},
        {"meeting", true, 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // n0 makes X; n1 uses X; n2 makes Y; n3 uses Y (and X when it goes on).
        TestNode n0("N0.csl", 1), n1("N1.csl", 1), n2("N2.csl", 1), n3("N3.csl", 0);
        n0.Wants(X, NONE).On(0, X, MAKE);
        // This disposition alone ends or extends the life of X; n3 merely adds its own interest
        // when X goes on.
        n1.Wants(X, REQUIRED).On(0, X, k.xGoesOn ? PASS : DROP);
        n2.Wants(Y, NONE).On(0, Y, MAKE);
        // Y is listed first in both cases, so interest 0 is Y throughout and interest 1 exists
        // only when X goes on.
        n3.Wants(Y, REQUIRED);
        if (k.xGoesOn) n3.Wants(X, REQUIRED);
        Pipeline* p = Build({{n0.Def(), n1.Def(), n2.Def(), n3.Def()}});
        ASSERT_EQ(PipelineUnlock(p), p);
        EXPECT_EQ(p->packetNumClusterSlots, k.slotCount);
        EXPECT_EQ(p->nodes[0].inputToClusterSlot[0], 0);
        EXPECT_EQ(p->nodes[1].inputToClusterSlot[0], 0);
        EXPECT_EQ(p->nodes[2].inputToClusterSlot[0], k.ySlot);
        EXPECT_EQ(p->nodes[3].inputToClusterSlot[0], k.ySlot);
        if (k.xGoesOn) {
            EXPECT_EQ(p->nodes[3].inputToClusterSlot[1], 0);
        }
        // Only one pipeline cluster per definition.
        EXPECT_EQ(p->nodes[3].slotClusterRefs[k.ySlot]->clusterDef, Y);
        // Word 1 belongs to slot 0, which holds X at n1. Its bit for output 0 is set only if X
        // travels on.
        EXPECT_EQ(p->nodes[1].slotsContinue[1], k.xGoesOn ? 1u : 0u);
        PipelineDestroy(p);
    }
}

// A diamond A -> {B, C} -> D where D wants X and A lets everything pass.
TEST_F(DependencyTest, WithdrawnClustersFollowEveryInput) {
    struct Case {
        const char* name;
        uint32_t b, c; // dispositions of X by B and C
        int32_t dKind;
        int32_t error;
        int32_t slotCount;
        int32_t dSlot;
        int32_t inputRequirements;
    };
    // One open way is enough for an optional cluster: with B dropping X and C passing it, D keeps
    // its slot and the caller may supply X. With both ways closed D gets -1 and no slot is made.
    // If B makes X and C drops it, the slot stays but nothing is asked of the caller. For a
    // required cluster one closed way is already a refusal.
    const Case cases[] = {
        {"both pass", PASS, PASS, OPTIONAL, 0, 1, 0, 1},
        {"one invalidates", DROP, PASS, OPTIONAL, 0, 1, 0, 1},
        {"both invalidate", DROP, DROP, OPTIONAL, 0, 0, -1, 0},
        {"one makes, one invalidates", MAKE, DROP, OPTIONAL, 0, 1, 0, 0},
        {"required and invalidated", DROP, PASS, REQUIRED,
         ERR_PIPELINE_REQUIRED_CLUSTER_INVALIDATED, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestNode a("A.csl", 2), b("B.csl", 1), c("C.csl", 1), d("D.csl", 0);
        b.Others(0, k.b);
        c.Others(0, k.c);
        d.Wants(X, k.dKind);
        // The first list chains A, B and D as nodes 0 to 2, and C becomes node 3. The two links
        // below close the other side of the diamond, from A's second output through C to D.
        Pipeline* p = Build({{a.Def(), b.Def(), d.Def()}, {c.Def()}});
        Connect(p, 0, 1, 3);
        Connect(p, 3, 0, 2);
        if (k.error) {
            EXPECT_EQ(PipelineUnlock(p), nullptr);
            ExpectError(k.error);
            PipelineDestroy(p);
            continue;
        }
        ASSERT_EQ(PipelineUnlock(p), p);
        ExpectNoError();
        // D was added as node 2. Unlocking has moved it behind both of its inputs, so the indices
        // below are those of the new order.
        ASSERT_STREQ(NameAt(p, 3), "D.csl");
        EXPECT_EQ(p->packetNumClusterSlots, k.slotCount);
        EXPECT_EQ(p->nodes[3].inputToClusterSlot[0], k.dSlot);
        ASSERT_EQ(p->numInputRequirements, k.inputRequirements);
        if (k.inputRequirements) {
            EXPECT_EQ(p->inputRequirements[0].clusterDef, X);
            EXPECT_EQ(p->inputRequirements[0].kind, OPTIONAL);
            EXPECT_EQ(p->inputRequirements[0].slot, 0);
        }
        PipelineDestroy(p);
    }
}

TEST_F(DependencyTest, InputRequirementsSortedByDefinitionAddress) {
    TestNode entry("Entry.csl", 0);
    // The definitions are listed out of address order on purpose, so the sorted requirements and
    // the slot numbers cannot agree by chance.
    entry.Wants(&g_clusters[7], REQUIRED)
        .Wants(&g_clusters[2], OPTIONAL)
        .Wants(&g_clusters[5], NONE, true)
        .Wants(&g_clusters[4], REQUIRED)
        .Wants(&g_clusters[9], OPTIONAL);
    Pipeline* p = Build({{entry.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    // Slots follow the order the entry listed them (requirements, then the forced one).
    struct Expected {
        ClusterDefinition* def;
        int32_t kind, slot;
    };
    // Sorted by address, while the slots tell the listing order: definition 7 came first and has
    // slot 0, definition 2 came second and has slot 1.
    const Expected expected[] = {
        {&g_clusters[2], OPTIONAL, 1},
        {&g_clusters[4], REQUIRED, 2},
        {&g_clusters[7], REQUIRED, 0},
        {&g_clusters[9], OPTIONAL, 3},
    };
    ASSERT_EQ(p->numInputRequirements, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p->inputRequirements[i].clusterDef, expected[i].def) << i;
        EXPECT_EQ(p->inputRequirements[i].kind, expected[i].kind) << i;
        EXPECT_EQ(p->inputRequirements[i].slot, expected[i].slot) << i;
    }
    // The forced cluster is not required from the caller but still takes a slot: four
    // requirements, five slots.
    EXPECT_EQ(p->packetNumClusterSlots, 5);
    EXPECT_EQ(p->nodes[0].inputToClusterSlot[2], 4); // the forced cluster
    PipelineDestroy(p);
}

// The key sits between two other fields, so the sort has to honour the key offset and move whole
// records, not just keys. The tag is the record's original position.
struct Record {
    uint32_t tag;
    uintptr_t key;
    uint32_t check; // follows the key when records move
};

TEST(RadixSortByKey, SortsWholeRecordsByKey) {
    struct Case {
        int32_t count;
        uintptr_t maxKey;
    };
    // Covers no records and one record, small counts next to each other, large ones, heavy
    // repetition (keys 0 and 1 across 300 records) and keys over the full width.
    const Case cases[] = {{0, 10},
                          {1, 10},
                          {5, 100},
                          {6, 100},
                          {7, 3},
                          {64, 1000},
                          {1000, 0xFFFFFFFFu},
                          {500, UINTPTR_MAX},
                          {300, 1}};
    // A fixed seed gives the same records in each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<Record> records(static_cast<size_t>(c.count));
        for (size_t i = 0; i < records.size(); ++i) {
            // For the largest maximum, maxKey + 1 would wrap to 0 and the remainder would divide
            // by zero, so the raw number is used.
            uintptr_t key = c.maxKey == UINTPTR_MAX ? rng() : rng() % (c.maxKey + 1);
            records[i] =
                Record{static_cast<uint32_t>(i), key, static_cast<uint32_t>(key * 2654435761u)};
        }
        std::vector<uintptr_t> keys;
        for (const Record& r : records) keys.push_back(r.key);
        std::sort(keys.begin(), keys.end());
        // The bounds are the range the keys were drawn from, not the smallest and largest key
        // actually present.
        RadixSortByKey(records.data(), c.count, sizeof(Record), offsetof(Record, key), 0, c.maxKey);
        std::vector<bool> tagSeen(records.size(), false);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].key, keys[i]) << i;
            // Computed again from the key, so a record whose fields were separated during the sort
            // is caught.
            EXPECT_EQ(records[i].check, static_cast<uint32_t>(records[i].key * 2654435761u));
            tagSeen[records[i].tag] = true;
        }
        // Each original position must turn up, which rules out lost and doubled records. The order
        // among equal keys is left open.
        EXPECT_TRUE(std::all_of(tagSeen.begin(), tagSeen.end(), [](bool b) { return b; }));
    }
}

TEST(RadixSortByKey, RefusesBadArguments) {
    // Deliberately unsorted: a sort that went ahead would put the tags in the order 1, 2, 0.
    std::vector<Record> records = {{0, 9, 0}, {1, 3, 0}, {2, 7, 0}};
    struct Case {
        const char* name;
        size_t elementSize, keyOffset;
        uintptr_t minimum, maximum;
    };
    // The range must hold more than one value, and the whole key must lie inside the record. The
    // last row leaves only 4 bytes, too few for a 64-bit key.
    const Case cases[] = {
        {"minimum equals maximum", sizeof(Record), offsetof(Record, key), 9, 9},
        {"minimum above maximum", sizeof(Record), offsetof(Record, key), 10, 9},
        {"key past the record", sizeof(Record), sizeof(Record) - 4, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadixSortByKey(records.data(), 3, c.elementSize, c.keyOffset, c.minimum, c.maximum);
        EXPECT_EQ(records[0].tag, 0u);
        EXPECT_EQ(records[1].tag, 1u);
        EXPECT_EQ(records[2].tag, 2u);
    }
    // With no array there is nothing to compare; the call just has to return.
    RadixSortByKey(nullptr, 3, sizeof(Record), offsetof(Record, key), 0, 9);
}

} // namespace
