/*
 * Generates GLSL for the fixed-function pipeline from a ShaderKey and links it into a Program.
 * DecodeFvf finds the vertex components, and the support checks tell which stage operations the
 * generators can express. The vertex and fragment sources must be built from the same key, since
 * their varyings have to match. BuildProgram compiles both, links them and looks up the uniforms
 * once. Changing values travel as uniforms, while whatever alters the text has to come from the
 * key or the pixel shader body.
 */
#include "platform/d3d8/shaders.h"

#include <cstdio>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/points.h"

namespace d3d8gl {

namespace {

std::string Str(int v) {
    return std::to_string(v);
}

// Three kinds of answer: null means no pixel passes, an empty string means no test is needed, and
// otherwise the GLSL operator. FragmentShaderSource tells null and empty apart, so they must not
// be merged.
const char* CompareOp(uint32_t func) {
    switch (func) {
    case D3DCMP_NEVER:
        return nullptr;
    case D3DCMP_LESS:
        return "<";
    case D3DCMP_EQUAL:
        return "==";
    case D3DCMP_LESSEQUAL:
        return "<=";
    case D3DCMP_GREATER:
        return ">";
    case D3DCMP_NOTEQUAL:
        return "!=";
    case D3DCMP_GREATEREQUAL:
        return ">=";
    default:
        return "";
    }
}

// A stage argument as a vec4 expression.
std::string Argument(uint32_t arg, int stage) {
    std::string e;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        e = "diffuse";
        break;
    case D3DTA_CURRENT:
        e = "cur";
        break;
    case D3DTA_TEXTURE:
        e = "tex" + Str(stage);
        break;
    case D3DTA_TFACTOR:
        e = "uTextureFactor";
        break;
    case D3DTA_SPECULAR:
        e = "specular";
        break;
    default:
        // Reached by selectors that ArgumentSupported refuses, so the generated text still
        // compiles.
        e = "vec4(0.0)";
        break;
    }
    // Replication is applied first and the complement wraps it: diffuse with both flags gives
    // (vec4(1.0) - (diffuse).aaaa).
    if (arg & D3DTA_ALPHAREPLICATE)
        e = "(" + e + ").aaaa";
    if (arg & D3DTA_COMPLEMENT)
        e = "(vec4(1.0) - " + e + ")";
    return e;
}

// One operation on the channels `sw` (".rgb" or ".a") of the arguments.
std::string Operation(uint32_t op, const std::string& a0, const std::string& a1,
                      const std::string& a2, const std::string& sw, int stage, bool colour) {
    // The brackets make the swizzle apply to the whole argument and not just its last term. a0 is
    // the third argument, read only by MULTIPLYADD and LERP.
    const std::string x0 = "(" + a0 + ")" + sw, x1 = "(" + a1 + ")" + sw, x2 = "(" + a2 + ")" + sw;
    const std::string tex = "tex" + Str(stage);
    switch (op) {
    case D3DTOP_SELECTARG2:
        return x2;
    case D3DTOP_MODULATE:
        return x1 + " * " + x2;
    case D3DTOP_MODULATE2X:
        return x1 + " * " + x2 + " * 2.0";
    case D3DTOP_MODULATE4X:
        return x1 + " * " + x2 + " * 4.0";
    case D3DTOP_ADD:
        return x1 + " + " + x2;
    case D3DTOP_ADDSIGNED:
        return x1 + " + " + x2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
        return "(" + x1 + " + " + x2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
        return x1 + " - " + x2;
    case D3DTOP_ADDSMOOTH:
        // Adds with a soft limit: 0.5 and 0.5 give 0.5 + 0.5 - 0.25 = 0.75, and inputs within 0 to
        // 1 never exceed 1.
        return x1 + " + " + x2 + " - " + x1 + " * " + x2;
    case D3DTOP_BLENDDIFFUSEALPHA:
        // GLSL's mix takes the weight-0 value first, so the second argument leads and an alpha of
        // 1 selects the first argument.
        return "mix(" + x2 + ", " + x1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + x2 + ", " + x1 + ", " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + x2 + ", " + x1 + ", uTextureFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        // Here the first argument is expected to be multiplied by the texture's alpha already, so
        // only the second is scaled.
        return x1 + " + " + x2 + " * (1.0 - " + tex + ".a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + x2 + ", " + x1 + ", cur.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        // Mixes colour and alpha of the same argument, so it starts from a1 and a2 instead of the
        // swizzled x1 and x2.
        if (colour)
            return "(" + a1 + ").rgb + (" + a1 + ").a * (" + a2 + ").rgb";
        return x1;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        if (colour)
            return "(" + a1 + ").rgb * (" + a2 + ").rgb + (" + a1 + ").a";
        return x1;
    case D3DTOP_DOTPRODUCT3: {
        // Inputs of 0 to 1 stand for signed values around 0.5, and the 4 restores the scale: two
        // vectors of (0.5, 0.5, 1.0) give 0.5 * 0.5 * 4 = 1.
        const std::string d = "dot((" + a1 + ").rgb - 0.5, (" + a2 + ").rgb - 0.5) * 4.0";
        return colour ? "vec3(" + d + ")" : d;
    }
    case D3DTOP_MULTIPLYADD:
        return x0 + " + " + x1 + " * " + x2;
    case D3DTOP_LERP:
        return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
    case D3DTOP_SELECTARG1:
    default:
        return x1;
    }
}

// Returns 0 on failure, after printing the log with the source and deleting the shader, so the
// caller has nothing to release for it.
GLuint Compile(GLenum type, const std::string& source) {
    GLuint shader = gl.CreateShader(type);
    const char* text = source.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.GetShaderInfoLog(shader, sizeof(log), nullptr, log);
        std::fprintf(stderr, "d3d8: shader does not compile:\n%s\n%s\n", log, text);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Walks the components in the fixed order of the format, adding up byte offsets. XYZ with normal,
// diffuse and one 2D texture set puts the normal at 12, diffuse at 24, texture coordinates at 28,
// and the size is 36. `valid` is set only at the very end, so callers must check it before using
// the rest.
FvfLayout DecodeFvf(uint32_t fvf) {
    FvfLayout l;
    if (fvf & 1)
        return l; // a vertex shader handle, not a format
    const uint32_t position = fvf & D3DFVF_POSITION_MASK;
    uint32_t offset = 0;
    // Tested before the range check below, because XYZRHW's code is above XYZ and would match
    // there too.
    if (position == D3DFVF_XYZRHW) {
        l.rhw = true;
        l.positionSize = 4;
        offset = 16;
    } else if (position >= D3DFVF_XYZ) {
        // Blend weights (XYZB1..XYZB5) follow the position; they are not used.
        offset = 12 + (position - D3DFVF_XYZ) / 2 * 4;
    } else {
        return l;
    }
    if (fvf & D3DFVF_NORMAL) {
        l.normal = static_cast<int32_t>(offset);
        offset += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        l.pointSize = static_cast<int32_t>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = static_cast<int32_t>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = static_cast<int32_t>(offset);
        offset += 4;
    }
    l.texSets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field can hold up to 15, but the loop below is only meant for eight sets.
    if (l.texSets > 8)
        return l;
    // Indexed by the two-bit size code of each set, where 0 means two floats and 3 means one. Set
    // 1 uses bits 18-19: a 1 there gives three floats, 12 bytes.
    static const uint32_t kSizes[4] = {2, 3, 4, 1};
    for (uint32_t i = 0; i < l.texSets; ++i) {
        l.texOffset[i] = static_cast<int32_t>(offset);
        l.texSize[i] = kSizes[(fvf >> (16 + 2 * i)) & 3];
        offset += l.texSize[i] * 4;
    }
    l.size = offset;
    l.valid = true;
    return l;
}

// The contiguous range ends before PREMODULATE, and the bump-mapping operations are left out as
// well. Operation would treat an unlisted one as SELECTARG1, so an addition needs a case there
// too.
bool ColourOpSupported(uint32_t op) {
    return (op >= D3DTOP_DISABLE && op <= D3DTOP_BLENDCURRENTALPHA) ||
           op == D3DTOP_MODULATEALPHA_ADDCOLOR || op == D3DTOP_MODULATECOLOR_ADDALPHA ||
           op == D3DTOP_DOTPRODUCT3 || op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

// Lacks the two modulate-and-add operations of the colour list, which combine an argument's colour
// with its alpha and so have no alpha form.
bool AlphaOpSupported(uint32_t op) {
    return (op >= D3DTOP_DISABLE && op <= D3DTOP_BLENDCURRENTALPHA) || op == D3DTOP_DOTPRODUCT3 ||
           op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

// The selectors run without gaps from DIFFUSE to SPECULAR, so one comparison covers them; the
// second test refuses unknown flag bits.
bool ArgumentSupported(uint32_t arg) {
    return (arg & D3DTA_SELECTMASK) <= D3DTA_SPECULAR &&
           (arg & ~(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0;
}

std::string VertexShaderSource(const ShaderKey& k) {
    std::string s = "#version 120\n";
    s += "attribute vec4 aPosition;\n";
    if (k.hasNormal)
        s += "attribute vec3 aNormal;\n";
    if (k.hasDiffuse)
        s += "attribute vec4 aDiffuse;\n";
    if (k.hasSpecular)
        s += "attribute vec4 aSpecular;\n";
    for (int i = 0; i < k.texSets; ++i)
        s += "attribute vec4 aTex" + Str(i) + ";\n";
    s += PointSizeDeclarations(k);
    // Declared whatever the key says. Those the shader does not use get location -1, and GL
    // ignores uploads to that.
    s += "uniform mat4 uWorldView;\nuniform mat4 uWorldViewClip;\nuniform mat3 uNormalMatrix;\n"
         "uniform vec4 uViewport;\n"
         "uniform vec4 uLightPosition[8];\nuniform vec3 uLightDirection[8];\n"
         "uniform vec4 uLightDiffuse[8];\nuniform vec4 uLightSpecular[8];\n"
         "uniform vec4 uLightAmbient[8];\nuniform vec4 uLightAttenuation[8];\n"
         "uniform vec4 uLightSpot[8];\n"
         "uniform vec4 uMaterialDiffuse;\nuniform vec4 uMaterialAmbient;\n"
         "uniform vec4 uMaterialSpecular;\nuniform vec4 uMaterialEmissive;\n"
         "uniform float uMaterialPower;\nuniform vec4 uGlobalAmbient;\n"
         "uniform vec4 uFogParams;\nuniform mat4 uTextureMatrix[8];\n";
    for (int i = 0; i < k.stageCount; ++i)
        s += "varying vec2 vTex" + Str(i) + ";\n";
    s += "varying float vFog;\nvarying float vEyeDepth;\n";
    s += "void main() {\n";
    // Vertex colours are stored B, G, R, A.
    s += k.hasDiffuse ? "    vec4 diffuseIn = aDiffuse.zyxw;\n"
                      : "    vec4 diffuseIn = vec4(1.0);\n";
    s += k.hasSpecular ? "    vec4 specularIn = aSpecular.zyxw;\n"
                       : "    vec4 specularIn = vec4(0.0);\n";
    if (k.rhw) {
        // Screen positions: pixel centres lie on whole coordinates; rows count
        // down from the top of the target, which is GL's row 0 here.
        s += "    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;\n"
             "    vec2 ndc = (aPosition.xy + 0.5 - uViewport.xy) / uViewport.zw * 2.0 - 1.0;\n"
             "    gl_Position = vec4(ndc, aPosition.z * 2.0 - 1.0, 1.0) * w;\n"
             "    vEyeDepth = w;\n"
             "    vec3 P = vec3(0.0);\n    vec3 N = vec3(0.0);\n";
    } else {
        // Row vectors: the matrices come as stored, so M * v is v x M. The
        // clip matrix takes world, view and projection at once, and GL's clip
        // space besides (see UploadTransforms).
        s += "    vec4 pv = uWorldView * vec4(aPosition.xyz, 1.0);\n"
             "    gl_Position = uWorldViewClip * vec4(aPosition.xyz, 1.0);\n"
             "    vEyeDepth = pv.z;\n"
             "    vec3 P = pv.xyz;\n";
        // A zero normal makes every N·L zero, so without normals the lights add only their ambient
        // part.
        s += k.hasNormal ? "    vec3 N = uNormalMatrix * aNormal;\n" : "    vec3 N = vec3(0.0);\n";
        // The length test avoids normalising a zero vector, which is undefined in GLSL.
        if (k.normalize && k.hasNormal)
            s += "    if (dot(N, N) > 0.0) N = normalize(N);\n";
    }
    if (k.lighting) {
        // Picks the vertex colour or the material uniform for each material term. A vertex without
        // that colour supplies the defaults set above, white for diffuse and zero for specular.
        auto source = [](uint8_t src, const char* material) -> std::string {
            if (src == kSourceDiffuse)
                return "diffuseIn";
            if (src == kSourceSpecular)
                return "specularIn";
            return material;
        };
        s += "    vec4 mDiffuse = " + source(k.diffuseSource, "uMaterialDiffuse") + ";\n";
        s += "    vec4 mAmbient = " + source(k.ambientSource, "uMaterialAmbient") + ";\n";
        s += "    vec4 mSpecular = " + source(k.specularSource, "uMaterialSpecular") + ";\n";
        s += "    vec4 mEmissive = " + source(k.emissiveSource, "uMaterialEmissive") + ";\n";
        s += "    vec3 lDiffuse = vec3(0.0), lAmbient = vec3(0.0), lSpecular = vec3(0.0);\n";
        // The eye is at the origin of view space, so the direction to it is -P. Without a local
        // viewer one constant direction serves all vertices.
        s += k.localViewer
                 ? "    vec3 V = dot(P, P) > 0.0 ? normalize(-P) : vec3(0.0, 0.0, -1.0);\n"
                 : "    vec3 V = vec3(0.0, 0.0, -1.0);\n";
        // The loop is unrolled into the text, with a block per light so that the local names can
        // repeat. Light types are therefore part of the key, while positions and colours stay
        // uniforms.
        for (int i = 0; i < k.lightCount; ++i) {
            const std::string n = Str(i);
            s += "    {\n";
            if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
                s += "        vec3 L = -uLightDirection[" + n + "];\n        float att = 1.0;\n";
            } else {
                // A holds the three attenuation factors and, in w, the range beyond which the
                // light is off. Factors 1, 0, 0.25 at distance 2 give 1 / (1 + 0 + 1) = 0.5; the
                // 1e-20 guards against all factors being 0.
                s += "        vec3 Lv = uLightPosition[" + n +
                     "].xyz - P;\n"
                     "        float d = length(Lv);\n"
                     "        vec3 L = d > 0.0 ? Lv / d : vec3(0.0);\n"
                     "        vec4 A = uLightAttenuation[" +
                     n +
                     "];\n"
                     "        float att = d > A.w ? 0.0 : 1.0 / max(A.x + A.y * d + A.z * d * d,"
                     " 1e-20);\n";
                if (k.lightType[i] == D3DLIGHT_SPOT) {
                    // S.x and S.y are the cosines of the inner and outer cone, S.z the falloff
                    // exponent. With S = (0.9, 0.7, 1) and rho 0.8 the factor is 0.1 / 0.2 = 0.5.
                    s += "        vec4 S = uLightSpot[" + n +
                         "];\n"
                         "        float rho = dot(uLightDirection[" +
                         n +
                         "], -L);\n"
                         "        float spot = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 :"
                         " pow(clamp((rho - S.y) / max(S.x - S.y, 1e-20), 0.0, 1.0), S.z));\n"
                         "        att *= spot;\n";
                }
            }
            // Ambient light fades with distance and cone but does not depend on the angle to the
            // surface.
            s += "        float ndl = max(dot(N, L), 0.0);\n"
                 "        lDiffuse += uLightDiffuse[" +
                 n +
                 "].rgb * ndl * att;\n"
                 "        lAmbient += uLightAmbient[" +
                 n + "].rgb * att;\n";
            // The ndl test keeps highlights off surfaces turned away from the light.
            if (k.specularEnable) {
                s += "        if (ndl > 0.0) lSpecular += uLightSpecular[" + n +
                     "].rgb * pow(max(dot(N, normalize(L + V)), 0.0), uMaterialPower) * att;\n";
            }
            s += "    }\n";
        }
        // Alpha comes from the diffuse source alone, and lights do not change it. The vertex's
        // specular alpha is passed through unlit.
        s += "    vec4 colour = vec4(mEmissive.rgb + mAmbient.rgb * (uGlobalAmbient.rgb + lAmbient)"
             " + mDiffuse.rgb * lDiffuse, mDiffuse.a);\n"
             "    vec4 specular = vec4(mSpecular.rgb * lSpecular, specularIn.a);\n";
    } else {
        s += "    vec4 colour = diffuseIn;\n    vec4 specular = specularIn;\n";
    }
    s += "    gl_FrontColor = clamp(colour, 0.0, 1.0);\n"
         "    gl_FrontSecondaryColor = clamp(specular, 0.0, 1.0);\n";
    // vFog is the share of the pixel's own colour: 1 is no fog, 0 is full fog. x and y of
    // uFogParams are start and end, z the density. With start 10, end 50 and depth 20, linear fog
    // gives 30 / 40 = 0.75. Values outside 0 to 1 are clamped in the fragment shader.
    if (k.fog == kFogVertex) {
        s += "    float fd = abs(vEyeDepth);\n";
        if (k.fogType == D3DFOG_LINEAR)
            s += "    vFog = (uFogParams.y - fd) / (uFogParams.y - uFogParams.x);\n";
        else if (k.fogType == D3DFOG_EXP)
            s += "    vFog = exp(-uFogParams.z * fd);\n";
        else
            s += "    vFog = exp(-(uFogParams.z * fd) * (uFogParams.z * fd));\n";
    } else if (k.fog == kFogSpecularAlpha) {
        s += "    vFog = specularIn.a;\n";
    } else {
        s += "    vFog = 1.0;\n";
    }
    for (int i = 0; i < k.stageCount; ++i) {
        const StageKey& st = k.stages[i];
        const std::string n = Str(i);
        std::string in;
        // Generated coordinates come from the view-space normal (1), position (2) or reflection
        // vector (3). For pretransformed vertices N and P are zero, so these carry no useful
        // position.
        if (st.texGen == 1) {
            in = "vec4(N, 1.0)";
        } else if (st.texGen == 2) {
            in = "vec4(P, 1.0)";
        } else if (st.texGen == 3) {
            in = "vec4(reflect(dot(P, P) > 0.0 ? normalize(P) : vec3(0.0, 0.0, 1.0), N), 1.0)";
        } else if (st.texSet < k.texSets) {
            // Missing components: 1 after the last given, 0 beyond.
            const std::string a = "aTex" + Str(st.texSet);
            // The 1 after the last given component lets a texture matrix translate: for 2D
            // coordinates its third row acts as the offset.
            switch (k.texSize[st.texSet]) {
            case 1:
                in = "vec4(" + a + ".x, 1.0, 0.0, 0.0)";
                break;
            case 2:
                in = "vec4(" + a + ".xy, 1.0, 0.0)";
                break;
            case 3:
                in = "vec4(" + a + ".xyz, 1.0)";
                break;
            default:
                in = a;
                break;
            }
        } else {
            in = "vec4(0.0, 0.0, 1.0, 0.0)";
        }
        if (st.transformCount) {
            s += "    vec4 t" + n + " = uTextureMatrix[" + n + "] * " + in + ";\n";
            if (st.projected) {
                // The divisor is the last component the transform produces: a count of 3 divides x
                // and y by z, a count of 4 by w.
                const char comp = "xyzw"[st.transformCount - 1];
                s += "    t" + n + ".xy /= t" + n + "." + comp + ";\n";
            }
            s += "    vTex" + n + " = t" + n + ".xy;\n";
        } else {
            s += "    vTex" + n + " = (" + in + ").xy;\n";
        }
    }
    // Has to follow the position code, because size scaling reads `pv` declared there.
    s += PointSizeSource(k);
    s += "}\n";
    return s;
}

// `cur` carries the colour through the whole shader. A pixel shader body replaces the stage loop
// and the specular add, but fog and the alpha test still run on its result.
std::string FragmentShaderSource(const ShaderKey& k, const std::string* pixelShader) {
    std::string s = "#version 120\n";
    for (int i = 0; i < k.stageCount; ++i) {
        if (k.stages[i].hasTexture)
            s += "uniform sampler2D uTexture" + Str(i) + ";\n";
        s += "varying vec2 vTex" + Str(i) + ";\n";
    }
    if (pixelShader)
        s += "uniform vec4 uPixelConstants[8];\n";
    s += "uniform vec4 uTextureFactor;\nuniform vec4 uFogColour;\nuniform vec4 uFogParams;\n"
         "uniform float uAlphaRef;\nvarying float vFog;\nvarying float vEyeDepth;\n"
         "void main() {\n"
         "    vec4 diffuse = gl_Color;\n    vec4 specular = gl_SecondaryColor;\n"
         "    vec4 cur = diffuse;\n";
    if (pixelShader) {
        // Unbound stages sample black.
        for (int i = 0; i < k.stageCount; ++i)
            s += "    vec4 tex" + Str(i) + " = " +
                 (k.stages[i].hasTexture
                      ? "texture2D(uTexture" + Str(i) + ", " +
                            (k.pointSprite ? std::string(kSpriteCoord) : "vTex" + Str(i)) + ")"
                      : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
                 ";\n";
        // The body may name any of tex0 to tex3, so those past stageCount need a declaration too,
        // or the shader would not compile.
        for (int i = k.stageCount; i < 4; ++i)
            s += "    vec4 tex" + Str(i) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        s += *pixelShader;
    }
    for (int i = 0; i < k.stageCount && !pixelShader; ++i) {
        const StageKey& st = k.stages[i];
        const std::string n = Str(i);
        // A stage without a texture reads white, so modulating by it leaves the other argument
        // unchanged.
        s += st.hasTexture ? "    vec4 tex" + n + " = texture2D(uTexture" + n + ", " +
                                 (k.pointSprite ? std::string(kSpriteCoord) : "vTex" + n) + ");\n"
                           : "    vec4 tex" + n + " = vec4(1.0);\n";
        const std::string c =
            Operation(st.colourOp, Argument(st.colourArg[0], i), Argument(st.colourArg[1], i),
                      Argument(st.colourArg[2], i), ".rgb", i, true);
        // With the alpha operation disabled, the previous stage's alpha passes on.
        std::string a = "cur.a";
        if (st.alphaOp != D3DTOP_DISABLE)
            a = Operation(st.alphaOp, Argument(st.alphaArg[0], i), Argument(st.alphaArg[1], i),
                          Argument(st.alphaArg[2], i), ".a", i, false);
        // The colour dot product also fills alpha, overriding the stage's alpha operation. It is
        // already a vec3 of one value, so .r is enough.
        if (st.colourOp == D3DTOP_DOTPRODUCT3)
            a = "clamp(" + c + ".r, 0.0, 1.0)";
        // Colour and alpha are both worked out from the old `cur` before it is replaced; writing
        // colour first would change the input of operations that read it. The braces let each
        // stage reuse the two local names.
        s += "    {\n        vec3 rgb = clamp(" + c +
             ", 0.0, 1.0);\n"
             "        float alpha = clamp(" +
             a +
             ", 0.0, 1.0);\n"
             "        cur = vec4(rgb, alpha);\n    }\n";
    }
    // A pixel shader reads `specular` itself if it wants it, so adding it here would count it
    // twice.
    if (k.specularEnable && !pixelShader)
        s += "    cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
    // Table fog is computed per pixel from the interpolated depth, where the other modes use the
    // factor the vertex shader left in vFog. All of them leave alpha alone, so the test below sees
    // it unfogged.
    if (k.fog == kFogTable) {
        s += "    float fd = abs(vEyeDepth);\n";
        if (k.fogType == D3DFOG_LINEAR)
            s += "    float f = (uFogParams.y - fd) / (uFogParams.y - uFogParams.x);\n";
        else if (k.fogType == D3DFOG_EXP)
            s += "    float f = exp(-uFogParams.z * fd);\n";
        else
            s += "    float f = exp(-(uFogParams.z * fd) * (uFogParams.z * fd));\n";
        s += "    cur.rgb = mix(uFogColour.rgb, cur.rgb, clamp(f, 0.0, 1.0));\n";
    } else if (k.fog != kFogNone) {
        s += "    cur.rgb = mix(uFogColour.rgb, cur.rgb, clamp(vFog, 0.0, 1.0));\n";
    }
    // Alpha is rounded to a whole step of 0 to 255 first, so that equality tests work: 0.5 becomes
    // floor(128.0) = 128. uAlphaRef must be on the same scale.
    if (k.alphaFunc) {
        const char* op = CompareOp(k.alphaFunc);
        if (!op)
            s += "    discard;\n";
        else if (*op)
            s += std::string("    if (!(floor(cur.a * 255.0 + 0.5) ") + op +
                 " uAlphaRef)) discard;\n";
    }
    s += "    gl_FragColor = cur;\n}\n";
    return s;
}

// Frees the GL program too, so delete a Program only while its GL context is current.
Program::~Program() {
    if (id)
        gl.DeleteProgram(id);
}

// Returns a new Program that the caller owns and must delete, or null when a stage fails to
// compile or link. pixelShader is the translated body, or null for the texture stages.
Program* BuildProgram(const ShaderKey& key, const std::string* pixelShader) {
    GLuint vs = Compile(GL_VERTEX_SHADER, VertexShaderSource(key));
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, FragmentShaderSource(key, pixelShader)) : 0;
    if (!vs || !fs) {
        // Only the vertex shader can be left over here: the fragment shader is not compiled when
        // the vertex shader failed.
        if (vs)
            gl.DeleteShader(vs);
        return nullptr;
    }
    GLuint id = gl.CreateProgram();
    gl.AttachShader(id, vs);
    gl.AttachShader(id, fs);
    // Locations take effect at link time, so they must be bound before LinkProgram. Texture sets
    // use 4 to 11, which leaves 12 for the point size. Names the shader lacks do no harm.
    gl.BindAttribLocation(id, 0, "aPosition");
    gl.BindAttribLocation(id, 1, "aNormal");
    gl.BindAttribLocation(id, 2, "aDiffuse");
    gl.BindAttribLocation(id, 3, "aSpecular");
    gl.BindAttribLocation(id, kPointSizeAttribute, "aPointSize");
    for (int i = 0; i < 8; ++i)
        gl.BindAttribLocation(id, 4 + i, ("aTex" + Str(i)).c_str());
    gl.LinkProgram(id);
    // The shaders stay attached, so GL keeps them until the program itself goes.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.GetProgramInfoLog(id, sizeof(log), nullptr, log);
        std::fprintf(stderr, "d3d8: program does not link:\n%s\n", log);
        gl.DeleteProgram(id);
        return nullptr;
    }
    Program* p = new Program;
    p->id = id;
    p->key = key;
    auto loc = [id](const char* name) { return gl.GetUniformLocation(id, name); };
    p->uWorldView = loc("uWorldView");
    p->uWorldViewClip = loc("uWorldViewClip");
    p->uNormalMatrix = loc("uNormalMatrix");
    p->uViewport = loc("uViewport");
    p->uLightPosition = loc("uLightPosition");
    p->uLightDirection = loc("uLightDirection");
    p->uLightDiffuse = loc("uLightDiffuse");
    p->uLightSpecular = loc("uLightSpecular");
    p->uLightAmbient = loc("uLightAmbient");
    p->uLightAttenuation = loc("uLightAttenuation");
    p->uLightSpot = loc("uLightSpot");
    p->uMaterialDiffuse = loc("uMaterialDiffuse");
    p->uMaterialAmbient = loc("uMaterialAmbient");
    p->uMaterialSpecular = loc("uMaterialSpecular");
    p->uMaterialEmissive = loc("uMaterialEmissive");
    p->uMaterialPower = loc("uMaterialPower");
    p->uGlobalAmbient = loc("uGlobalAmbient");
    p->uFogColour = loc("uFogColour");
    p->uFogParams = loc("uFogParams");
    p->uTextureFactor = loc("uTextureFactor");
    p->uAlphaRef = loc("uAlphaRef");
    p->uTextureMatrix = loc("uTextureMatrix");
    p->uPointSize = loc("uPointSize");
    p->uPointScale = loc("uPointScale");
    p->uPixelConstants = loc("uPixelConstants[0]");
    // Uniform1i writes to the program in use, so it has to be made current first, and it stays
    // current on return. Sampler i is tied to texture unit i once, as the program remembers it.
    gl.UseProgram(id);
    for (int i = 0; i < 8; ++i) {
        const GLint sampler = loc(("uTexture" + Str(i)).c_str());
        if (sampler >= 0)
            gl.Uniform1i(sampler, i);
    }
    return p;
}

} // namespace d3d8gl
