// ps.1.x token streams to GLSL, and the device calls that create, bind and
// delete pixel shaders.
#include "platform/d3d8/pixelshader.h"

#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8_testhooks.h"
#include "platform/d3d8/objects.h"
#include "platform/d3d8/shaders.h"

namespace d3d8gl {

namespace {

// Read by CreatePixelShader and PixelShadersEnabled only. Switching it off leaves existing shaders
// in place, and SetPixelShader still binds them.
bool g_pixelShaders = true;

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kCommentOpcode = 0xFFFE;
constexpr uint32_t kCoIssue = 0x40000000;
// Set on operand tokens and clear on the instructions accepted here. An instruction with too few
// operands is therefore caught when the next instruction is read as its operand.
constexpr uint32_t kParameter = 0x80000000;
constexpr uint32_t kMaxTex = 4;
constexpr uint32_t kMaxArithmetic = 8;

enum Opcode : uint32_t {
    kNop = 0,
    kMov = 1,
    kAdd = 2,
    kSub = 3,
    kMad = 4,
    kMul = 5,
    kDp3 = 8,
    kLrp = 18,
    kTex = 66,
    kCnd = 80,
};

enum RegisterType : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kTexture = 3 };

// Two bits per channel, red lowest: 0xE4 is 11 10 01 00, so each channel reads itself, and 0xFF
// makes all four read channel 3, alpha.
constexpr uint32_t kSwizzleIdentity = 0xE4;
constexpr uint32_t kSwizzleAlpha = 0xFF;
constexpr uint32_t kModifierNone = 0;
constexpr uint32_t kModifierComplement = 6;

// Source operands of each arithmetic opcode; 0 for opcodes not supported.
uint32_t SourceCount(uint32_t op) {
    switch (op) {
    case kMov:
        return 1;
    case kAdd:
    case kSub:
    case kMul:
    case kDp3:
        return 2;
    case kMad:
    case kLrp:
    case kCnd:
        return 3;
    default:
        return 0;
    }
}

// Bounded cursor over the caller's tokens. pos_ never passes max_, so max_ - pos_ in Skip cannot
// wrap, and a large n is refused without computing pos_ + n.
class Reader {
  public:
    Reader(const uint32_t* tokens, size_t max) : tokens_(tokens), max_(max) {}
    bool Next(uint32_t* t) {
        if (pos_ >= max_)
            return false;
        *t = tokens_[pos_++];
        return true;
    }
    bool Skip(size_t n) {
        if (n > max_ - pos_)
            return false;
        pos_ += n;
        return true;
    }
    size_t Position() const { return pos_; }

  private:
    const uint32_t* tokens_;
    size_t max_;
    size_t pos_ = 0;
};

// The mask drops the parameter bit above the type: 0xB00F0000 gives 0xB, and 0xB & 7 is 3, a
// texture register.
uint32_t RegType(uint32_t t) {
    return (t >> 28) & 7;
}
uint32_t RegNumber(uint32_t t) {
    return t & 0x7FF;
}

// The names must match the variables declared by TranslatePixelShader (r, t) and by
// FragmentShaderSource (diffuse, specular, uPixelConstants). The range checks keep the GLSL from
// naming an undeclared variable or indexing past the constants.
bool RegisterName(uint32_t type, uint32_t n, std::string* out) {
    switch (type) {
    case kTemp:
        if (n > 1)
            return false;
        *out = "r" + std::to_string(n);
        return true;
    case kInput:
        if (n > 1)
            return false;
        *out = n == 0 ? "diffuse" : "specular";
        return true;
    case kConst:
        if (n >= kPixelShaderConstants)
            return false;
        *out = "uPixelConstants[" + std::to_string(n) + "]";
        return true;
    case kTexture:
        if (n >= kPixelShaderTextures)
            return false;
        *out = "t" + std::to_string(n);
        return true;
    default:
        return false;
    }
}

struct Destination {
    std::string name;
    uint32_t mask; // bits r, g, b, a
    bool saturate;
};

// Decodes a written register: 0x800F0000 is r0 with all four channels. Bits 11-15 must be clear
// because RegNumber would silently drop them, and a nonzero result shift in bits 24-27 is refused.
// Constants and inputs cannot be written.
bool ReadDestination(Reader& in, bool texOnly, Destination* d) {
    uint32_t t = 0;
    if (!in.Next(&t) || !(t & kParameter) || (t & 0x0000F800) || ((t >> 24) & 0xF) != 0)
        return false;
    const uint32_t type = RegType(t), modifier = (t >> 20) & 0xF;
    if (modifier > 1)
        return false;
    if (texOnly ? type != kTexture : (type != kTemp && type != kTexture))
        return false;
    d->mask = (t >> 16) & 0xF;
    d->saturate = modifier == 1;
    // A tex instruction is emitted as a whole-vector assignment without a clamp, so it has no
    // place for a partial mask or saturation.
    if (d->mask == 0 || (texOnly && (d->mask != 0xF || d->saturate)))
        return false;
    return RegisterName(type, RegNumber(t), &d->name);
}

// Builds an operand that is a plain name, a call or a parenthesised term, so Expression can join
// operands without adding brackets. For example, 0x86FF0001 becomes (vec4(1.0) - vec4(r1.a)).
bool ReadSource(Reader& in, std::string* out) {
    uint32_t t = 0;
    if (!in.Next(&t) || !(t & kParameter) || (t & 0x0000F800))
        return false;
    const uint32_t swizzle = (t >> 16) & 0xFF, modifier = (t >> 24) & 0xF;
    if ((swizzle != kSwizzleIdentity && swizzle != kSwizzleAlpha) ||
        (modifier != kModifierNone && modifier != kModifierComplement))
        return false;
    std::string e;
    if (!RegisterName(RegType(t), RegNumber(t), &e))
        return false;
    if (swizzle == kSwizzleAlpha)
        e = "vec4(" + e + ".a)";
    if (modifier == kModifierComplement)
        e = "(vec4(1.0) - " + e + ")";
    *out = e;
    return true;
}

// Each result is a vec4, even the scalar dot product, so the caller can apply any write mask to
// it. For lrp the first source is the weight: mix(s2, s1, s0) is s1 * s0 + s2 * (1 - s0).
// Unsupported opcodes do not get here, as SourceCount returned 0 for them.
std::string Expression(uint32_t op, const std::string s[3]) {
    switch (op) {
    case kMov:
        return s[0];
    case kAdd:
        return s[0] + " + " + s[1];
    case kSub:
        return s[0] + " - " + s[1];
    case kMul:
        return s[0] + " * " + s[1];
    case kMad:
        return s[0] + " * " + s[1] + " + " + s[2];
    case kLrp:
        return "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")";
    case kDp3:
        return "vec4(dot((" + s[0] + ").rgb, (" + s[1] + ").rgb))";
    case kCnd:
    default:
        return "((" + s[0] + ").a > 0.5 ? " + s[1] + " : " + s[2] + ")";
    }
}

// Mask 0x9 gives ".ra". An empty mask would leave a bare dot, which ReadDestination rules out by
// refusing mask 0.
std::string MaskSwizzle(uint32_t mask) {
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            s += "rgba"[i];
    return s;
}

} // namespace

bool PixelShadersEnabled() {
    return g_pixelShaders;
}

// Checks and translates in one pass, collecting groups and joining them into the body at the end.
// *out is written only after the end token is reached, so a failure leaves it as it was.
bool TranslatePixelShader(const uint32_t* tokens, size_t maxTokens, PixelShaderCode* out) {
    if (!tokens || !out)
        return false;
    Reader in(tokens, maxTokens);
    uint32_t version = 0;
    if (!in.Next(&version) || (version != 0xFFFF0100 && version != 0xFFFF0101))
        return false;

    // Each group (an instruction and the one co-issued with it) reads the
    // registers before any of its writes.
    struct Group {
        std::string compute, write;
        int size = 0;
    };
    std::vector<Group> groups;
    // `textures` is a bit set of the sampled t registers; `temps` numbers the p variables so that
    // no two instructions share one.
    uint32_t texCount = 0, arithmetic = 0, textures = 0, temps = 0;
    for (;;) {
        uint32_t t = 0;
        if (!in.Next(&t))
            return false;
        if (t == kEndToken)
            break;
        const uint32_t op = t & 0xFFFF;
        if (op == kCommentOpcode) {
            // Bits 16-30 hold the comment's length in tokens: 0x0003FFFE skips the three that
            // follow. A length running past the limit fails.
            if (t & 0x80000000 || !in.Skip((t >> 16) & 0x7FFF))
                return false;
            continue;
        }
        if (t & ~(0xFFFFu | kCoIssue))
            return false;
        const bool coIssue = (t & kCoIssue) != 0;
        if (op == kNop) {
            if (coIssue)
                return false;
            continue;
        }
        Destination d;
        if (op == kTex) {
            if (coIssue || ++texCount > kMaxTex || !ReadDestination(in, true, &d))
                return false;
            const std::string n = d.name.substr(1);
            textures |= 1u << (d.name[1] - '0');
            // The empty compute string marks a tex group, which is how the co-issue check below
            // refuses to pair arithmetic with it.
            groups.push_back({"", "    " + d.name + " = tex" + n + ";\n", 1});
            continue;
        }
        const uint32_t sources = SourceCount(op);
        if (sources == 0 || !ReadDestination(in, false, &d))
            return false;
        std::string s[3];
        for (uint32_t i = 0; i < sources; ++i)
            if (!ReadSource(in, &s[i]))
                return false;
        const std::string temp = "p" + std::to_string(temps++);
        std::string compute = "    vec4 " + temp + " = " + Expression(op, s) + ";\n";
        // Registers are kept within -1 to 1, or 0 to 1 with saturation. A saturated add to r0.rgb
        // ends as r0.rgb = clamp(p0.rgb, 0.0, 1.0).
        const std::string lo = d.saturate ? "0.0" : "-1.0";
        const std::string sw = MaskSwizzle(d.mask);
        std::string write =
            "    " + d.name + sw + " = clamp(" + temp + sw + ", " + lo + ", 1.0);\n";
        // Both results go into p variables before either write, so a pair can set r0.rgb from r0.a
        // and r0.a from r0.b and both see the old r0. The size check stops a third instruction
        // joining, and the second of a pair takes no arithmetic slot.
        if (coIssue) {
            // Joins the arithmetic instruction before it.
            if (groups.empty() || groups.back().size != 1 || groups.back().compute.empty())
                return false;
            groups.back().compute += compute;
            groups.back().write += write;
            groups.back().size = 2;
        } else {
            if (++arithmetic > kMaxArithmetic)
                return false;
            groups.push_back({compute, write, 1});
        }
    }
    // GLSL locals start undefined, so the registers are zeroed in case the shader reads one before
    // writing it.
    std::string body = "    vec4 r0 = vec4(0.0), r1 = vec4(0.0);\n"
                       "    vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n";
    for (const Group& g : groups)
        body += g.compute + g.write;
    body += "    cur = clamp(r0, 0.0, 1.0);\n";
    out->body = std::move(body);
    out->textureCount = 0;
    // The last set bit wins: sampling t0 and t2 gives a count of 3, although t1 is unused.
    for (uint32_t i = 0; i < kPixelShaderTextures; ++i)
        if (textures & (1u << i))
            out->textureCount = i + 1;
    out->tokenCount = in.Position();
    return true;
}

// ---------------------------------------------------------------------------
// Device calls

namespace {
// Longest token stream read from a caller (the end token stops it earlier).
constexpr size_t kMaxShaderTokens = 4096;
} // namespace

// The handle is cleared before the checks, so a failed call leaves 0, the value SetPixelShader
// takes as no shader. A null function is refused by TranslatePixelShader.
HRESULT Device::CreatePixelShader(const uint32_t* function, uint32_t* handle) {
    if (!handle)
        return D3DERR_INVALIDCALL;
    *handle = 0;
    if (!g_pixelShaders)
        return D3DERR_NOTAVAILABLE;
    PixelShaderCode code;
    if (!TranslatePixelShader(function, kMaxShaderTokens, &code))
        return D3DERR_INVALIDCALL;
    const uint32_t h = nextPixelShader_++;
    pixelShaders_.emplace(h, std::move(code));
    *handle = h;
    return D3D_OK;
}

// Handle 0 unbinds. The key is marked dirty only on a real change, so setting the same shader
// again costs nothing.
HRESULT Device::SetPixelShader(uint32_t handle) {
    if (handle != 0 && !pixelShaders_.count(handle))
        return D3DERR_INVALIDCALL;
    if (handle != pixelShader_) {
        pixelShader_ = handle;
        keyDirty_ = true;
    }
    return D3D_OK;
}

HRESULT Device::DeletePixelShader(uint32_t handle) {
    auto it = pixelShaders_.find(handle);
    if (it == pixelShaders_.end())
        return D3DERR_INVALIDCALL;
    pixelShaders_.erase(it);
    if (pixelShader_ == handle) {
        pixelShader_ = 0;
        keyDirty_ = true;
    }
    // Programs made with the shader go with it.
    for (auto p = programs_.begin(); p != programs_.end();) {
        uint32_t keyHandle = 0;
        // The handle sits in the key as an array, so it is copied out rather than read through a
        // cast pointer.
        std::memcpy(&keyHandle, p->first.pixelShader, sizeof(keyHandle));
        if (keyHandle == handle) {
            // program_ must let go of the program before it is deleted, or it would dangle.
            if (program_ == p->second) {
                program_ = nullptr;
                keyDirty_ = true;
            }
            delete p->second;
            // erase returns the next iterator; advancing the erased one would be invalid.
            p = programs_.erase(p);
        } else {
            ++p;
        }
    }
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) {
    // Comparing with the remaining registers avoids overflow in reg + count: from register 6 a
    // count of 2 passes and 3 fails. Each register is 16 bytes, four floats.
    if (!data || reg >= kPixelShaderConstants || count > kPixelShaderConstants - reg)
        return D3DERR_INVALIDCALL;
    std::memcpy(pixelShaderConstants_[reg], data, size_t(count) * 16);
    ++stateSerial_;
    return D3D_OK;
}

// The pointer refers to the entry in pixelShaders_, so it must not be used after DeletePixelShader
// removes that shader.
const PixelShaderCode* Device::BoundPixelShader() const {
    if (!pixelShader_)
        return nullptr;
    auto it = pixelShaders_.find(pixelShader_);
    return it == pixelShaders_.end() ? nullptr : &it->second;
}

} // namespace d3d8gl

void D3D8TestReportNoPixelShaders(bool off) {
    d3d8gl::g_pixelShaders = !off;
}
