// The direct-GL reference path of the render benchmarks: a GL context of its
// own on the benchmark's window, drawing into an offscreen target of its own
// with GL's fixed-function pipeline, and presenting it as the layer does (a
// blit into the window, then a swap). Uses SDL and GL alone, so the layer's
// GL state is never touched.
#pragma once

#include <SDL2/SDL.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The benchmarks' vertex layout, drawn by both paths.
struct BenchVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// A grid of 25 x 10 quads (500 triangles) `size` across, centred on the
// origin at depth `depth` and waving in depth by `wave` along u; indices count
// from the grid's first vertex.
inline void WavyGrid(float size, float depth, float wave, std::vector<BenchVertex>& vertices,
                     std::vector<uint16_t>& indices) {
    constexpr int kColumns = 25, kRows = 10;
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kColumns; ++c) {
            const float u = float(c) / kColumns, v = float(r) / kRows;
            const float z = depth + wave * std::sin(u * 6.0f);
            const float nx = -6.0f * wave * std::cos(u * 6.0f);
            const float len = std::sqrt(nx * nx + 1.0f);
            vertices.push_back(
                {(u - 0.5f) * size, (0.5f - v) * size, z, nx / len, 0, -1 / len, u, v});
        }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const uint16_t i = uint16_t(r * (kColumns + 1) + c);
            const uint16_t below = uint16_t(i + kColumns + 1);
            for (uint16_t k :
                 {i, uint16_t(i + 1), below, below, uint16_t(i + 1), uint16_t(below + 1)})
                indices.push_back(k);
        }
}

// 64 x 64 texels (bytes B, G, R, A) checked in white and `colour`.
inline std::vector<uint32_t> CheckedTexels(uint32_t colour) {
    std::vector<uint32_t> texels(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) texels[i] = ((i / 8 + i / 512) & 1) ? 0xFFFFFFFF : colour;
    return texels;
}

struct DirectGlFunctions {
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLDELETEBUFFERSPROC DeleteBuffers;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
    PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;
    PFNGLDRAWRANGEELEMENTSBASEVERTEXPROC DrawRangeElementsBaseVertex;
};

class DirectGl {
public:
    DirectGlFunctions gl{};

    // Makes the context and a width x height colour and depth target; the
    // previous context is current again afterwards.
    bool Open(SDL_Window* window, int width, int height) {
        window_ = window;
        width_ = width;
        height_ = height;
        SDL_GLContext previous = SDL_GL_GetCurrentContext();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        context_ = SDL_GL_CreateContext(window);
        bool ok = context_ && Load();
        if (ok) {
            glGenTextures(1, &colour_);
            glBindTexture(GL_TEXTURE_2D, colour_);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glBindTexture(GL_TEXTURE_2D, 0);
            gl.GenRenderbuffers(1, &depth_);
            gl.BindRenderbuffer(GL_RENDERBUFFER, depth_);
            gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            gl.GenFramebuffers(1, &fbo_);
            gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_,
                                    0);
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       depth_);
            ok = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
        if (previous) SDL_GL_MakeCurrent(window, previous);
        return ok;
    }

    void Close() {
        if (!context_) return;
        SDL_GLContext previous = SDL_GL_GetCurrentContext();
        SDL_GL_MakeCurrent(window_, context_);
        if (fbo_) gl.DeleteFramebuffers(1, &fbo_);
        if (depth_) gl.DeleteRenderbuffers(1, &depth_);
        if (colour_) glDeleteTextures(1, &colour_);
        SDL_GL_MakeCurrent(window_, previous != context_ ? previous : nullptr);
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }

    // Makes the context current with the target bound and the viewport over it.
    void Begin() {
        SDL_GL_MakeCurrent(window_, context_);
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, width_, height_);
    }

    // Copies the target into the window and swaps, as the layer presents.
    void Present() {
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(window_, &dw, &dh);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl.BlitFramebuffer(0, 0, width_, height_, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT,
                           (width_ == dw && height_ == dh) ? GL_NEAREST : GL_LINEAR);
        SDL_GL_SwapWindow(window_);
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    }

    // The target's pixels as 0x00RRGGBB, rows top first.
    std::vector<uint32_t> Read() {
        Begin();
        std::vector<uint32_t> rows(size_t(width_) * height_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
        std::vector<uint32_t> out(rows.size());
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                out[size_t(y) * width_ + x] = rows[size_t(height_ - 1 - y) * width_ + x] & 0xFFFFFF;
        return out;
    }

private:
    template <typename T>
    bool LoadOne(T& fn, const char* name) {
        fn = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
        return fn != nullptr;
    }
    bool Load() {
        bool ok = true;
        ok &= LoadOne(gl.GenBuffers, "glGenBuffers");
        ok &= LoadOne(gl.DeleteBuffers, "glDeleteBuffers");
        ok &= LoadOne(gl.BindBuffer, "glBindBuffer");
        ok &= LoadOne(gl.BufferData, "glBufferData");
        ok &= LoadOne(gl.GenFramebuffers, "glGenFramebuffers");
        ok &= LoadOne(gl.DeleteFramebuffers, "glDeleteFramebuffers");
        ok &= LoadOne(gl.BindFramebuffer, "glBindFramebuffer");
        ok &= LoadOne(gl.FramebufferTexture2D, "glFramebufferTexture2D");
        ok &= LoadOne(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
        ok &= LoadOne(gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
        ok &= LoadOne(gl.GenRenderbuffers, "glGenRenderbuffers");
        ok &= LoadOne(gl.DeleteRenderbuffers, "glDeleteRenderbuffers");
        ok &= LoadOne(gl.BindRenderbuffer, "glBindRenderbuffer");
        ok &= LoadOne(gl.RenderbufferStorage, "glRenderbufferStorage");
        ok &= LoadOne(gl.BlitFramebuffer, "glBlitFramebuffer");
        ok &= LoadOne(gl.DrawRangeElementsBaseVertex, "glDrawRangeElementsBaseVertex");
        return ok;
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GLuint fbo_ = 0, colour_ = 0, depth_ = 0;
    int width_ = 0, height_ = 0;
};

// Meshes in one vertex and one index buffer (vertices x, y, z, nx, ny, nz, u,
// v), drawn lit and textured with the fixed-function pipeline.
struct DirectGlMeshes {
    static constexpr GLsizei kStride = sizeof(BenchVertex);
    GLuint vb = 0, ib = 0;

    void Upload(DirectGl& d, const void* vertices, size_t vertexBytes, const uint16_t* indices,
                size_t indexCount) {
        d.gl.GenBuffers(1, &vb);
        d.gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        d.gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), vertices, GL_STATIC_DRAW);
        d.gl.GenBuffers(1, &ib);
        d.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        d.gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount * 2), indices,
                        GL_STATIC_DRAW);
    }

    void Release(DirectGl& d) {
        if (vb) d.gl.DeleteBuffers(1, &vb);
        if (ib) d.gl.DeleteBuffers(1, &ib);
        vb = ib = 0;
    }

    // Binds the buffers and points the fixed-function arrays at them.
    void Bind(DirectGl& d) const {
        d.gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        d.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, kStride, reinterpret_cast<void*>(0));
        glNormalPointer(GL_FLOAT, kStride, reinterpret_cast<void*>(12));
        glTexCoordPointer(2, GL_FLOAT, kStride, reinterpret_cast<void*>(24));
    }

    // Draws `count` indices from `firstIndex`, reaching vertices
    // baseVertex + [0, vertexCount).
    static void Draw(DirectGl& d, GLsizei count, size_t firstIndex, GLint baseVertex,
                     GLuint vertexCount) {
        d.gl.DrawRangeElementsBaseVertex(GL_TRIANGLES, 0, vertexCount - 1, count, GL_UNSIGNED_SHORT,
                                         reinterpret_cast<const void*>(firstIndex * 2), baseVertex);
    }
};

// A 64 x 64 texture from bytes B, G, R, A, filtered linearly or by point.
inline GLuint DirectGlTexture(const uint32_t* texels, bool linear) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

// Fixed-function state for one directional light (`towardsLight`, in the
// space of the current model-view matrix) and an ambient term, with the
// texture modulating the lit colour.
inline void DirectGlLighting(const float towardsLight[3], const float ambient[4],
                             const float materialDiffuse[4], const float materialAmbient[4]) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float position[4] = {towardsLight[0], towardsLight[1], towardsLight[2], 0.0f};
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, materialDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, materialAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

inline void DirectGlClear() {
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
