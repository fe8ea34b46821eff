/*
 * Drives pipelines through their whole life: build, connect, unlock, execute, relock and destroy.
 * Node definitions come from TestNode, which counts init and term calls and can be told to fail;
 * Build chains them into a locked pipeline, Connect rewires single outputs, and PipelineUnlock
 * checks the graph and makes it ready for PipelineExecute. Node bodies append their names to the
 * shared ExecLog, so the order of runs can be compared as a list. Edits need a locked pipeline and
 * execution an unlocked one, and tests that swap engine memory functions or set fail flags put
 * them back before going on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/src/pipe/p2/node_fixture.h"

namespace {

using Log = std::vector<std::string>;

class PipelineTest : public PipelineFixture {};

TEST_F(PipelineTest, ModuleSliceAndDefaultRenderStates) {
    PipelineModuleGlobals* g = PipelineModuleGetGlobals();
    ASSERT_NE(g, nullptr);
    // The module's globals live inside the engine's own block, at the offset the engine gave the
    // pipeline module, so the byte distance between the two pointers must equal that offset.
    EXPECT_EQ(reinterpret_cast<char*>(g) - reinterpret_cast<char*>(g_engine),
              EngineGetPluginOffset(ENGINE_MODULE_PIPELINE));
    EXPECT_EQ(g->nodeMaximum, 64);
    EXPECT_EQ(g->cleared[0], 0u);
    EXPECT_NE(g->pipelineFreeList, nullptr);
    ASSERT_NE(PipelineGetHeap(), nullptr);
    EXPECT_EQ(PipelineGetHeap()->blockSize, 4096u);

    const uint32_t expected[11] = {7, 2, 5, 6, 0, 1, 1, 2, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    RenderStateVector v{};
    ASSERT_EQ(RenderStateVectorGetDefault(&v), &v);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(v.words[i], expected[i]) << i;
    // A null target gives null and reports an error; the same null result after EngineStop below
    // has another cause, the closed module.
    EXPECT_EQ(RenderStateVectorGetDefault(nullptr), nullptr);
    ExpectError(ERR_NULL_ARGUMENT);

    // Closed with the engine: nothing left, and a new start opens it again.
    EngineStop();
    EXPECT_EQ(PipelineModuleGetGlobals(), nullptr);
    EXPECT_EQ(PipelineGetHeap(), nullptr);
    EXPECT_EQ(RenderStateVectorGetDefault(&v), nullptr);
    ASSERT_TRUE(EngineStart());
    EXPECT_NE(PipelineGetHeap(), nullptr);
}

// Follows one node through the shortest full cycle, then shows that a failed run does not spoil
// the pipeline for the next one.
TEST_F(PipelineTest, SingleNodeLockUnlockExecute) {
    TestNode a("nodeA.csl", 0);
    a.Private(10);
    Pipeline* p = PipelineCreate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->locked, 0);
    EXPECT_EQ(p->numNodes, 0);
    ASSERT_EQ(PipelineLock(p), p);
    EXPECT_EQ(PipelineLock(p), p); // already locked: unchanged
    // -5 can't be a node index, so reading 0 afterwards proves that the call wrote the index of
    // the fragment's first node.
    int32_t first = -5;
    // The definitions are a variable argument list that ends at the null pointer; leaving it out
    // would make the call read past its arguments.
    ASSERT_EQ(PipelineAddFragment(p, &first, a.Def(), nullptr), p);
    EXPECT_EQ(first, 0);
    ASSERT_EQ(PipelineUnlock(p), p);
    EXPECT_EQ(p->locked, 0);
    // The test never sets an entry node; node 0 becomes the entry through adding and unlocking
    // alone.
    EXPECT_EQ(p->entryNode, 0);
    EXPECT_EQ(p->packetNumClusterSlots, 0);
    ASSERT_NE(p->nodes[0].privateData, nullptr);
    EXPECT_EQ(p->nodes[0].sortRecord, nullptr);
    // Private data lies inside the node block.
    auto* priv = static_cast<char*>(p->nodes[0].privateData);
    auto* block = static_cast<char*>(p->nodeBlock);
    // The node asked for 10 bytes of private data; the bound uses 12, which is 10 rounded up to a
    // multiple of 4.
    EXPECT_TRUE(priv >= block && priv + 12 <= block + p->nodeBlockSize);

    int object = 0;
    // Static, so that the lambda below can reach them without a capture and still convert to a
    // plain function pointer.
    static void* seenData;
    static PipelineHeap* seenHeap;
    a.Does([](TestNode& self, PipelineNode*, const PipelineExecParams* params) {
        ExecLog().push_back(self.name_);
        seenData = params->data;
        seenHeap = params->heap;
        // The execution record is in place while a body runs, and success already reads 1 before
        // this body has returned.
        EXPECT_EQ(PipelineGetExecution()->success, 1);
        return true;
    });
    EXPECT_EQ(PipelineExecute(p, &object, true), p);
    EXPECT_EQ(ExecLog(), Log{"nodeA.csl"});
    EXPECT_EQ(seenData, &object);
    EXPECT_EQ(seenHeap, PipelineGetHeap());
    EXPECT_EQ(PipelineGetExecution()->pipeline, nullptr); // cleared afterwards

    // A failing body fails the execution; the pipeline stays usable.
    a.Does(TestNode::HandOnAll);
    // The body used above returns true whatever failBody says, so the fixture's own body had to be
    // put back before the flag can have an effect.
    a.failBody = true;
    EXPECT_EQ(PipelineExecute(p, nullptr, true), nullptr);
    a.failBody = false;
    EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
    PipelineDestroy(p);
    // Two good runs and a failed one still lead to one term call each, because terms belong to
    // relocking and destroying, not to executing.
    EXPECT_EQ(a.nodeTerms, 1);
    EXPECT_EQ(a.defTerms, 1);
}

TEST_F(PipelineTest, ChainedNodesRunInOrderAndStopAtFailure) {
    TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 0);
    Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
    // Nodes of one fragment are chained on output 0 of each to the next node, without a call to
    // Connect.
    EXPECT_EQ(p->nodes[0].outputs[0], 1);
    EXPECT_EQ(p->nodes[1].outputs[0], 2);
    ASSERT_EQ(PipelineUnlock(p), p);

    struct Case {
        TestNode* failing;
        Log log;
        bool ok;
    };
    // A failing node logs its name before it fails, so it is the last entry in its log. With B
    // failing, the log is A, B and C never runs; with C failing, the log is complete and just the
    // result tells that the run failed.
    const Case cases[] = {
        {nullptr, {"A.csl", "B.csl", "C.csl"}, true},
        {&b, {"A.csl", "B.csl"}, false},
        {&c, {"A.csl", "B.csl", "C.csl"}, false},
        {&a, {"A.csl"}, false},
    };
    // The cases share one unlocked pipeline, so each run after a failure also shows that the
    // failure left nothing behind.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.failing ? k.failing->name_ : "none");
        ExecLog().clear();
        if (k.failing) k.failing->failBody = true;
        EXPECT_EQ(PipelineExecute(p, nullptr, true) != nullptr, k.ok);
        EXPECT_EQ(ExecLog(), k.log);
        // Left set, this flag would stop the later cases early: with B still failing, the case for
        // C would log just A and B.
        if (k.failing) k.failing->failBody = false;
    }
    PipelineDestroy(p);
}

TEST_F(PipelineTest, EmptyPipelineUnlocksAndRuns) {
    Pipeline* p = PipelineCreate();
    ASSERT_EQ(PipelineLock(p), p);
    // The second null ends the list at once, so there is nothing to add: the call returns null but
    // leaves no error pending.
    EXPECT_EQ(PipelineAddFragment(p, nullptr, nullptr), nullptr); // empty list
    ExpectNoError();
    ASSERT_EQ(PipelineUnlock(p), p);
    EXPECT_EQ(p->numNodes, 0);
    EXPECT_EQ(p->locked, 0);
    // With no nodes there is no entry to run, and that counts as success, not as a failure.
    EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
    PipelineDestroy(p);
}

// Each case builds a locked pipeline, runs one call that must fail with the
// given error, and the pipeline must keep its nodes and lock state.
TEST_F(PipelineTest, RefusalsTable) {
    static TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 1), end("End.csl", 0);
    // 33 is one past the limit of 32, for outputs here and for the cluster definitions below.
    static TestNode manyOutputs("Outputs.csl", 33), manyClusters("Clusters.csl", 0);
    static std::vector<ClusterDefinition> defs(33);
    // manyClusters is static and keeps its clusters when the test is repeated in one process; the
    // check stops a second round from adding another 33.
    if (manyClusters.Def()->clusterCount == 0) {
        for (auto& d : defs) manyClusters.Wants(&d, 0);
    }
    struct Case {
        const char* name;
        std::function<Pipeline*()> build;
        std::function<void*(Pipeline*)> call;
        int32_t error; // ERR_NONE: fails without a report
    };
    auto unlock = [](Pipeline* p) -> void* { return PipelineUnlock(p); };
    const Case cases[] = {
        {"cycle",
         [&] {
             // The chain A -> B -> C gets C's output 0 led back to node 1, so B and C form a loop
             // that does not touch the entry node.
             Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
             Connect(p, 2, 0, 1);
             return p;
         },
         unlock, ERR_PIPELINE_CYCLE},
        {"node without input",
         [&] {
             // The second fragment is a lone End at index 2. Nothing leads to it and it is not the
             // entry node, so it could never run.
             return Build({{a.Def(), end.Def()}, {end.Def()}});
         },
         unlock, ERR_PIPELINE_NODE_WITHOUT_INPUT},
        {"entry node with an input",
         [&] {
             // B leads back to the entry node A. That is a loop as well, but the expected error is
             // the one for the entry node, not the one for a cycle.
             Pipeline* p = Build({{a.Def(), b.Def()}});
             Connect(p, 1, 0, 0);
             return p;
         },
         unlock, ERR_PIPELINE_BAD_ENTRY_NODE},
        {"entry node missing",
         [&] {
             Pipeline* p = Build({{end.Def()}});
             // The pipeline has one node, so index 3 points past its nodes.
             p->entryNode = 3;
             return p;
         },
         unlock, ERR_PIPELINE_BAD_ENTRY_NODE},
        {"fragment past the node maximum",
         [&] {
             Pipeline* p = Build({});
             // 60 nodes fit under the maximum of 64. The five added by the call would make 65, and
             // the count must stay at 60: a fragment goes in whole or not at all.
             std::vector<PipelineNodeDefinition*> chain(60, a.Def());
             PipelineAddFragmentArray(p, nullptr, chain.data(), 60);
             return p;
         },
         [&](Pipeline* p) -> void* {
             return PipelineAddFragment(p, nullptr, a.Def(), a.Def(), a.Def(), a.Def(), end.Def(),
                                        nullptr);
         },
         ERR_PIPELINE_TOO_MANY_NODES},
        {"more than 32 outputs", [&] { return Build({{a.Def()}}); },
         [&](Pipeline* p) -> void* {
             // The first definition is acceptable and the second is not; the node count check in
             // the loop proves that the first one was not left in the pipeline.
             return PipelineAddFragment(p, nullptr, a.Def(), manyOutputs.Def(), nullptr);
         },
         ERR_PIPELINE_TOO_MANY_OUTPUTS},
        {"more than 32 clusters", [&] { return Build({{a.Def()}}); },
         [&](Pipeline* p) -> void* {
             return PipelineAddFragment(p, nullptr, manyClusters.Def(), nullptr);
         },
         ERR_PIPELINE_TOO_MANY_CLUSTERS},
        {"first node without outputs cannot chain", [&] { return Build({{a.Def()}}); },
         [&](Pipeline* p) -> void* {
             // End sits in the middle and has no output that could lead on to C, so the fragment
             // is refused, here without an error report.
             return PipelineAddFragment(p, nullptr, b.Def(), end.Def(), c.Def(), nullptr);
         },
         ERR_NONE},
        {"fragment on an unlocked pipeline",
         [&] {
             Pipeline* p = Build({{end.Def()}});
             PipelineUnlock(p);
             return p;
         },
         [&](Pipeline* p) -> void* { return PipelineAddFragment(p, nullptr, end.Def(), nullptr); },
         ERR_PIPELINE_NOT_LOCKED},
        {"unlock of an unlocked pipeline",
         [&] {
             Pipeline* p = Build({{end.Def()}});
             PipelineUnlock(p);
             return p;
         },
         unlock, ERR_PIPELINE_NOT_LOCKED},
        {"execute of a locked pipeline", [&] { return Build({{end.Def()}}); },
         [&](Pipeline* p) -> void* { return PipelineExecute(p, nullptr, true); },
         ERR_INVALID_ARGUMENT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pipeline* p = k.build();
        ASSERT_NE(p, nullptr);
        // Building must leave no error pending, or the check after the call could mistake it for
        // the call's own.
        ExpectNoError();
        const int32_t nodes = p->numNodes;
        const int32_t locked = p->locked;
        std::vector<std::string> names;
        std::vector<int32_t> out0;
        for (int32_t i = 0; i < nodes; ++i) {
            names.push_back(NameAt(p, i));
            // -2 stands for a node without outputs, whose outputs[0] is not looked at.
            out0.push_back(p->nodes[i].outputCount ? p->nodes[i].outputs[0] : -2);
        }
        EXPECT_EQ(k.call(p), nullptr);
        ExpectError(k.error);
        EXPECT_EQ(p->numNodes, nodes);
        EXPECT_EQ(p->locked, locked);
        // The second bound keeps the loop inside the pipeline if the call did shrink it; the
        // EXPECT on the count reports that but does not stop the test.
        for (int32_t i = 0; i < nodes && i < p->numNodes; ++i) {
            EXPECT_EQ(names[static_cast<size_t>(i)], NameAt(p, i));
            EXPECT_EQ(out0[static_cast<size_t>(i)],
                      p->nodes[i].outputCount ? p->nodes[i].outputs[0] : -2);
        }
        PipelineDestroy(p);
    }
    // Null pipelines.
    EXPECT_EQ(PipelineLock(nullptr), nullptr);
    ExpectError(ERR_NULL_ARGUMENT);
    EXPECT_EQ(PipelineAddFragment(nullptr, nullptr, a.Def(), nullptr), nullptr);
    ExpectError(ERR_NULL_ARGUMENT);
    EXPECT_EQ(PipelineUnlock(nullptr), nullptr);
    ExpectError(ERR_NULL_ARGUMENT);
    EXPECT_EQ(PipelineExecute(nullptr, nullptr, true), nullptr);
    ExpectError(ERR_NULL_ARGUMENT);
}

// A refused graph can be repaired in place: the pipeline stays locked, one Connect removes the
// loop, and the next unlock succeeds.
TEST_F(PipelineTest, FailedUnlockLeavesPipelineLockedAndFixable) {
    TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 1);
    Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
    Connect(p, 2, 0, 1); // B -> C -> B
    EXPECT_EQ(PipelineUnlock(p), nullptr);
    ExpectError(ERR_PIPELINE_CYCLE);
    // No definition init has run, so the graph is checked before any definition is set up and
    // there is nothing to undo.
    EXPECT_EQ(a.defInits + b.defInits + c.defInits, 0);
    // C keeps its one output but leads nowhere, which is allowed: the chain ends there and the run
    // still succeeds.
    Connect(p, 2, 0, PIPELINE_OUTPUT_UNCONNECTED);
    ASSERT_EQ(PipelineUnlock(p), p);
    EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
    EXPECT_EQ(ExecLog(), (Log{"A.csl", "B.csl", "C.csl"}));
    PipelineDestroy(p);
}

// A definition is initialised when its use count leaves 0 and terminated when it gets back to 0,
// whichever pipelines hold the uses; node inits and terms run once for each node.
TEST_F(PipelineTest, DefinitionInitAndTermRunOncePerSharedDefinition) {
    TestNode shared("Shared.csl", 1), last("Last.csl", 0);
    Pipeline* p1 = Build({{shared.Def(), shared.Def(), last.Def()}});
    Pipeline* p2 = Build({{shared.Def(), last.Def()}});
    ASSERT_EQ(PipelineUnlock(p1), p1);
    // Two nodes of p1 share the definition: one definition init, two node inits.
    EXPECT_EQ(shared.defInits, 1);
    EXPECT_EQ(shared.nodeInits, 2);
    EXPECT_EQ(shared.configs, 2);
    ASSERT_EQ(PipelineUnlock(p2), p2);
    EXPECT_EQ(shared.defInits, 1);
    EXPECT_EQ(shared.nodeInits, 3);
    // Two uses from p1 and one from p2 make 3; last has one from each.
    EXPECT_EQ(shared.Def()->useCount, 3);
    EXPECT_EQ(last.Def()->useCount, 2);

    ASSERT_EQ(PipelineLock(p1), p1);
    // Locking takes down p1's nodes, so the use count goes from 3 to 1. The definition lives on
    // because p2 still uses it.
    EXPECT_EQ(shared.nodeTerms, 2);
    EXPECT_EQ(shared.defTerms, 0);
    EXPECT_EQ(shared.Def()->useCount, 1);
    EXPECT_EQ(p1->nodes[0].slotClusterRefs, nullptr);
    // Relocking keeps the graph: unlock and run again.
    EXPECT_EQ(p1->nodes[0].outputs[0], 1);
    EXPECT_EQ(p1->nodes[1].outputs[0], 2);

    PipelineDestroy(p2);
    EXPECT_EQ(shared.nodeTerms, 3);
    // p2 held the last use. p1 still refers to the definition, but a locked pipeline doesn't count
    // as a user, so the term runs.
    EXPECT_EQ(shared.defTerms, 1);
    EXPECT_EQ(last.defTerms, 1);
    ASSERT_EQ(PipelineUnlock(p1), p1);
    // The count rises from 0 again, so the definition is initialised a second time.
    EXPECT_EQ(shared.defInits, 2);
    EXPECT_EQ(PipelineExecute(p1, nullptr, true), p1);
    EXPECT_EQ(ExecLog(), (Log{"Shared.csl", "Shared.csl", "Last.csl"}));
    PipelineDestroy(p1);
    EXPECT_EQ(shared.defTerms, 2);
    EXPECT_EQ(shared.defInits, shared.defTerms);
    // Node inits add up to 5 (2 for p1, 1 for p2, 2 for p1 again), and the terms must match them.
    EXPECT_EQ(shared.nodeInits, shared.nodeTerms);
    EXPECT_EQ(last.defInits, last.defTerms);
}

TEST_F(PipelineTest, FailedInitsAreUndone) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop set a different fail flag of B in each case.
        bool TestNode::*flag;
        int nodeTermsExpected; // terms of the node after the failing one
    };
    const Case cases[] = {
        {"definition init", &TestNode::failDefInit, 1},
        {"node init", &TestNode::failNodeInit, 1},
        {"config", &TestNode::failConfig, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestNode a("A.csl", 1), b("B.csl", 1), c("C.csl", 0);
        Pipeline* p = Build({{a.Def(), b.Def(), c.Def()}});
        b.*k.flag = true;
        EXPECT_EQ(PipelineUnlock(p), nullptr);
        EXPECT_EQ(p->locked, 1);
        EXPECT_EQ(p->numNodes, 3);
        // Everything that ran was undone.
        for (TestNode* t : {&a, &b, &c}) {
            EXPECT_EQ(t->Def()->useCount, 0) << t->name_;
            // A failing init still raises its counter but gets no matching term, so one is taken
            // off before the two are compared.
            EXPECT_EQ(t->defInits - (t->failDefInit ? 1 : 0), t->defTerms) << t->name_;
            EXPECT_EQ(t->nodeInits - (t->failNodeInit ? 1 : 0), t->nodeTerms) << t->name_;
        }
        EXPECT_EQ(c.nodeTerms, k.nodeTermsExpected);
        // Nodes are set up from the last to the first: when B's init fails, C is already done and
        // A has not begun. Configs run after all inits, so A has been initialised just in the
        // config case.
        EXPECT_EQ(a.defInits, k.flag == &TestNode::failConfig ? 1 : 0);
        b.*k.flag = false;
        ASSERT_EQ(PipelineUnlock(p), p);
        EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
        PipelineDestroy(p);
    }
}

TEST_F(PipelineTest, UnlockPlacesNodesInDepthFirstOrder) {
    // Built as A, C, D, B with A.0 -> B, A.1 -> C, B -> D, C -> D.
    TestNode a("A.csl", 2), b("B.csl", 1), c("C.csl", 1), d("D.csl", 0);
    // The indices are A 0, C 1, D 2, B 3. The second fragment already chains C to D, so the
    // Connect calls add the other three links.
    Pipeline* p = Build({{a.Def()}, {c.Def(), d.Def()}, {b.Def()}});
    Connect(p, 0, 0, 3);
    Connect(p, 0, 1, 1);
    Connect(p, 3, 0, 2);
    ASSERT_EQ(PipelineUnlock(p), p);
    const char* names[] = {"A.csl", "B.csl", "C.csl", "D.csl"};
    for (int32_t i = 0; i < 4; ++i) EXPECT_STREQ(NameAt(p, i), names[i]);
    // Moving the nodes renumbers the links too: A's outputs were 3 and 1 and become 1 and 2, and
    // both links to D go from 2 to 3.
    EXPECT_EQ(p->nodes[0].outputs[0], 1);
    EXPECT_EQ(p->nodes[0].outputs[1], 2);
    EXPECT_EQ(p->nodes[1].outputs[0], 3);
    EXPECT_EQ(p->nodes[2].outputs[0], 3);
    EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
    // D is placed after both nodes that lead to it, yet runs twice, once for each path: B hands on
    // to D before A hands on to C.
    EXPECT_EQ(ExecLog(), (Log{"A.csl", "B.csl", "D.csl", "C.csl", "D.csl"}));
    PipelineDestroy(p);
}

TEST_F(PipelineTest, FindNodeByName) {
    TestNode a("A.csl", 1), b("B.csl", 1), end("End.csl", 0);
    Pipeline* p = Build({{a.Def(), b.Def(), a.Def(), end.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    struct Case {
        const char* name;
        int32_t after; // -1: from the start
        int32_t index; // -1: not found
    };
    // The search starts behind the given node and leaves that node out: A after 0 gives 2, B after
    // 1 finds nothing. Letter case counts, so a.csl is missing.
    const Case cases[] = {
        {"A.csl", -1, 0}, {"A.csl", 0, 2},         {"A.csl", 2, -1},  {"End.csl", 1, 3},
        {"B.csl", 1, -1}, {"Missing.csl", -1, -1}, {"a.csl", -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " after " + std::to_string(k.after));
        // 99 shows that a failed search writes -1 and does not leave the caller's value alone.
        int32_t index = 99;
        PipelineNode* found =
            PipelineFindNodeByName(p, k.name, k.after >= 0 ? &p->nodes[k.after] : nullptr, &index);
        EXPECT_EQ(index, k.index);
        EXPECT_EQ(found, k.index >= 0 ? &p->nodes[k.index] : nullptr);
    }
    PipelineDestroy(p);
}

TEST_F(PipelineTest, OwnedDefinitionsAndInitialisationDataAreFreedOnce) {
    // Records every free of the engine's memory functions.
    static std::multiset<void*> freed;
    static void (*realFree)(void*);
    freed.clear();
    realFree = g_engine->memory.memFree;
    // A plain function pointer can't hold captures, which is why freed and realFree are static.
    // Null is not recorded, since freeing it does nothing.
    g_engine->memory.memFree = [](void* q) {
        if (q) freed.insert(q);
        realFree(q);
    };
    TestNode end("End.csl", 0);
    for (bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "locked");
        // The allocator may hand out the same addresses again; entries from the first round would
        // then turn a count of 1 into 2.
        freed.clear();
        auto* owned =
            static_cast<PipelineNodeDefinition*>(EngineMalloc(sizeof(PipelineNodeDefinition)));
        *owned = PipelineNodeDefinition{};
        owned->name = "Owned.csl";
        owned->outputCount = 1;
        owned->body = [](PipelineNode*, const PipelineExecParams*) { return true; };
        owned->owned = 1;
        // Two nodes share the owned definition, so destroying the pipeline must free it once and
        // not once for each node.
        Pipeline* p = Build({{owned, owned, end.Def()}});
        void* data = EngineMalloc(16);
        p->nodes[1].initialisationData = data;
        p->nodes[1].initialisationDataSize = 16;
        if (unlocked) {
            ASSERT_EQ(PipelineUnlock(p), p);
            // The use count is 2 in this round; in the locked round no unlock has raised it, and
            // the definition must still be freed once.
            EXPECT_EQ(owned->useCount, 2);
            EXPECT_EQ(p->nodes[1].initialisationData, data); // moved with the node
        }
        PipelineDestroy(p);
        EXPECT_EQ(freed.count(owned), 1u);
        EXPECT_EQ(freed.count(data), 1u);
    }
    g_engine->memory.memFree = realFree;
}

TEST_F(PipelineTest, FailedFragmentKeepsCallersDefinitions) {
    TestNode a("A.csl", 1), end("End.csl", 0);
    auto* owned =
        static_cast<PipelineNodeDefinition*>(EngineMalloc(sizeof(PipelineNodeDefinition)));
    *owned = *a.Def();
    owned->owned = 1;
    owned->outputCount = 0; // cannot chain on
    Pipeline* p = Build({});
    // Ownership passes to the pipeline just when the fragment is accepted. After this refusal the
    // caller still holds the definition and has to free it.
    EXPECT_EQ(PipelineAddFragment(p, nullptr, owned, end.Def(), nullptr), nullptr);
    EXPECT_EQ(p->numNodes, 0);
    EXPECT_EQ(owned->owned, 1); // still readable: not freed
    EngineFree(owned);
    PipelineDestroy(p);
}

TEST_F(PipelineTest, BuildsUpToTheNodeMaximum) {
    TestNode a("A.csl", 1), end("End.csl", 0);
    // 63 chained nodes and End make 64, exactly the maximum; one more is refused and the full
    // pipeline still unlocks and runs.
    std::vector<PipelineNodeDefinition*> chain(63, a.Def());
    chain.push_back(end.Def());
    Pipeline* p = Build({});
    int32_t first = -1;
    ASSERT_EQ(PipelineAddFragmentArray(p, &first, chain.data(), 64), p);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(PipelineAddFragment(p, nullptr, end.Def(), nullptr), nullptr);
    ExpectError(ERR_PIPELINE_TOO_MANY_NODES);
    ASSERT_EQ(PipelineUnlock(p), p);
    EXPECT_EQ(PipelineExecute(p, nullptr, true), p);
    EXPECT_EQ(ExecLog().size(), 64u);
    PipelineDestroy(p);
}

} // namespace
