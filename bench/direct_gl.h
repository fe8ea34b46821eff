// The direct-GL reference path of the draw benchmarks: a lit, textured mesh in
// buffer objects, drawn with GL's own fixed-function pipeline into the
// layer's render target. Vertices are x, y, z, nx, ny, nz, u, v.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d8/gl.h"
#include "platform/d3d8/objects.h"

struct DirectGlMesh {
    GLuint vb = 0, ib = 0, texture = 0;
    GLsizei indexCount = 0;

    // `texels` holds 64 x 64 pixels as bytes B, G, R, A.
    void Upload(const void* vertices, size_t vertexBytes, const uint16_t* indices, size_t count,
                const uint32_t* texels) {
        using d3d8gl::gl;
        indexCount = static_cast<GLsizei>(count);
        gl.GenBuffers(1, &vb);
        gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), vertices, GL_STATIC_DRAW);
        gl.GenBuffers(1, &ib);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * 2), indices, GL_STATIC_DRAW);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    void Release() {
        if (vb) d3d8gl::gl.DeleteBuffers(1, &vb);
        if (ib) d3d8gl::gl.DeleteBuffers(1, &ib);
        if (texture) glDeleteTextures(1, &texture);
        vb = ib = texture = 0;
    }

    // Draws with the current model-view matrix.
    void Draw() const {
        using d3d8gl::gl;
        constexpr GLsizei kStride = 32;
        glBindTexture(GL_TEXTURE_2D, texture);
        gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, kStride, reinterpret_cast<void*>(0));
        glNormalPointer(GL_FLOAT, kStride, reinterpret_cast<void*>(12));
        glTexCoordPointer(2, GL_FLOAT, kStride, reinterpret_cast<void*>(24));
        glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
    }
};

// Fixed-function state for one directional light and an ambient term, with a
// texture modulating the lit colour; the projection is left the identity.
inline void DirectGlBegin(d3d8gl::Device* device, int width, int height,
                          const float materialDiffuse[4], const float materialAmbient[4]) {
    using d3d8gl::gl;
    device->MakeCurrent();
    device->BindRenderFramebuffer();
    gl.UseProgram(0);
    for (GLuint i = 0; i < 12; ++i) gl.DisableVertexAttribArray(i);
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float dir[4] = {-0.3f, 0.3f, -1.0f, 0.0f}, white[4] = {1, 1, 1, 1};
    const float ambient[4] = {0.25f, 0.25f, 0.25f, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, materialDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, materialAmbient);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

inline void DirectGlClear() {
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Puts back what the layer expects after GL was used behind its back.
inline void DirectGlEnd(d3d8gl::Device* device) {
    using d3d8gl::gl;
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    device->MarkGlStateDirty();
}
