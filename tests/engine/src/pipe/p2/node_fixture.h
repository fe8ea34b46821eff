// Node definitions made by tests, a started engine per test, and helpers to
// read the error record and wire nodes of a locked pipeline.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipedep.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/src/fake_driver.h"

// Everything the test bodies did, in order ("name" per body run).
inline std::vector<std::string>& ExecLog() {
    // Being a static local of an inline function, the log is one object for all includers and
    // lasts for the whole test process, which is why SetUp empties it.
    static std::vector<std::string> log;
    return log;
}

// A node definition with its arrays, built by chained calls and fixed by Def().
class TestNode {
public:
    using Behaviour = bool (*)(TestNode& self, PipelineNode* node,
                               const PipelineExecParams* params);

    // The address of def_ is the key by which the static callbacks find this object again. The
    // object must therefore stay where it was built, hence the deleted copies, and must be alive
    // whenever the engine calls back.
    TestNode(const char* name, int32_t outputs)
        : name_(name), outputDisp_(static_cast<size_t>(outputs)),
          otherDisp_(static_cast<size_t>(outputs), 0) {
        // Points into name_, so the definition's name is valid only as long as this object.
        def_.name = name_.c_str();
        def_.body = Body;
        def_.definitionInit = DefInit;
        def_.definitionTerm = DefTerm;
        def_.nodeInit = NodeInit;
        def_.nodeTerm = NodeTerm;
        def_.nodeConfig = NodeConfig;
        def_.outputCount = outputs;
        Registry()[&def_] = this;
    }
    ~TestNode() { Registry().erase(&def_); }
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    // A cluster of interest with its input requirement.
    TestNode& Wants(ClusterDefinition* c, int32_t requirement, bool forcePresent = false) {
        clusters_.push_back(ClusterRef{c, forcePresent ? 1 : 0, 0});
        requirements_.push_back(requirement);
        for (auto& d : outputDisp_) d.push_back(PIPELINE_DISPOSITION_PASS);
        return *this;
    }
    // Disposition of a cluster of interest on output k.
    TestNode& On(int32_t k, ClusterDefinition* c, uint32_t disposition) {
        // Only clusters already listed are found, so On has to come after Wants for the same
        // cluster; otherwise nothing changes. Neither the cluster nor the range of k is checked.
        for (size_t j = 0; j < clusters_.size(); ++j) {
            if (clusters_[j].clusterDef == c) outputDisp_[static_cast<size_t>(k)][j] = disposition;
        }
        return *this;
    }
    // Covers the clusters that this node does not list itself; the value is 0 until set.
    TestNode& Others(int32_t k, uint32_t disposition) {
        otherDisp_[static_cast<size_t>(k)] = disposition;
        return *this;
    }
    TestNode& Private(int32_t bytes) {
        def_.privateDataSize = bytes;
        return *this;
    }
    TestNode& Does(Behaviour b) {
        behaviour_ = b;
        return *this;
    }

    // The definition gets pointers into the vectors, and a later Wants may reallocate them. Call
    // this last in the chain, and again if the node is changed afterwards.
    PipelineNodeDefinition* Def() {
        outputs_.clear();
        for (size_t k = 0; k < outputDisp_.size(); ++k) {
            outputs_.push_back(OutputSpec{"out", outputDisp_[k].data(), otherDisp_[k]});
        }
        def_.clusterCount = static_cast<int32_t>(clusters_.size());
        def_.clustersOfInterest = clusters_.data();
        def_.inputRequirements = requirements_.data();
        // A node without outputs gets a plain null, because data() of an empty vector may be
        // anything.
        def_.outputs = outputs_.empty() ? nullptr : outputs_.data();
        return &def_;
    }

    // The lookup throws for a definition that no living TestNode owns, so this works only for
    // nodes made from this class.
    static TestNode& Of(const PipelineNode* node) { return *Registry().at(node->definition); }

    // Callback counts and failures to inject.
    int defInits = 0, defTerms = 0, nodeInits = 0, nodeTerms = 0, configs = 0;
    // The callbacks count first and then look at their switch, so a refused call is counted too.
    // failBody is read by HandOnAll alone; a behaviour given to Does has to check it itself.
    bool failDefInit = false, failNodeInit = false, failConfig = false, failBody = false;
    Behaviour behaviour_ = HandOnAll;

    // Default behaviour: log the name, then run every connected output in order.
    static bool HandOnAll(TestNode& self, PipelineNode* node, const PipelineExecParams* params) {
        // Logged before the failure check, so a body told to fail still shows up in ExecLog.
        ExecLog().push_back(self.name_);
        if (self.failBody) return false;
        Pipeline* p = PipelineGetExecution()->pipeline;
        // The results of the hand-ons are not used: the body returns true whatever happens further
        // down.
        for (int32_t k = 0; k < node->outputCount; ++k) PipelineNodeHandOn(p, node, k, params);
        return true;
    }

    std::string name_;

private:
    // Built on first use, so it is ready for the first TestNode however early that one is
    // constructed.
    static std::map<const PipelineNodeDefinition*, TestNode*>& Registry() {
        static std::map<const PipelineNodeDefinition*, TestNode*> r;
        return r;
    }
    // The definition takes plain function pointers without a context argument, so this and the
    // other callbacks are static and get their object from the registry.
    static bool Body(PipelineNode* node, const PipelineExecParams* params) {
        TestNode& self = Of(node);
        return self.behaviour_(self, node, params);
    }
    static bool DefInit(PipelineNodeDefinition* d) {
        TestNode& self = *Registry().at(d);
        ++self.defInits;
        return !self.failDefInit;
    }
    static void DefTerm(PipelineNodeDefinition* d) { ++Registry().at(d)->defTerms; }
    static bool NodeInit(PipelineNode* node) {
        ++Of(node).nodeInits;
        return !Of(node).failNodeInit;
    }
    static void NodeTerm(PipelineNode* node) { ++Of(node).nodeTerms; }
    static bool NodeConfig(PipelineNode* node, Pipeline*) {
        ++Of(node).configs;
        return !Of(node).failConfig;
    }

    // Value-initialised, so fields the constructor leaves alone, such as the private data size,
    // start at zero.
    PipelineNodeDefinition def_{};
    std::vector<ClusterRef> clusters_;
    std::vector<int32_t> requirements_;
    std::vector<std::vector<uint32_t>> outputDisp_;
    std::vector<uint32_t> otherDisp_;
    std::vector<OutputSpec> outputs_;
};

class PipelineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body but still run TearDown.
        ASSERT_TRUE(EngineFixtureBase::InitOpenStart());
        ExecLog().clear();
    }
    void TearDown() override { EngineFixtureBase::ShutDown(); }

    // The pending error, cleared.
    static EngineError TakeError() {
        EngineError e;
        ErrorGetAndClear(&e);
        return e;
    }
    static void ExpectError(int32_t code) {
        // Taking the error also clears it, so each check sees only what was recorded since the one
        // before. The expected id follows from the sign of the code.
        EngineError e = TakeError();
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.id, code < 0 ? ERR_ID_GENERAL : ERR_ID_CORE);
    }
    static void ExpectNoError() { EXPECT_EQ(TakeError().code, ERR_NONE); }

    // A locked pipeline holding one fragment per list.
    static Pipeline* Build(std::initializer_list<std::vector<PipelineNodeDefinition*>> fragments) {
        Pipeline* p = PipelineCreate();
        EXPECT_NE(PipelineLock(p), nullptr);
        for (const auto& f : fragments) {
            EXPECT_NE(
                PipelineAddFragmentArray(p, nullptr, f.data(), static_cast<int32_t>(f.size())),
                nullptr);
        }
        return p;
    }
    // Writes the link straight into the node, using the indices from before the unlock. Unlocking
    // can reorder nodes, so call this before it.
    static void Connect(Pipeline* p, int32_t from, int32_t output, int32_t to) {
        p->nodes[from].outputs[output] = to;
    }
    // Lets a test confirm which node ended up at an index once the unlock has ordered them.
    static const char* NameAt(const Pipeline* p, int32_t i) { return p->nodes[i].definition->name; }
};
