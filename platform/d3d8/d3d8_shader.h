// Vertex shader 1.0/1.1 and pixel shader 1.0 token streams: checked at
// creation and translated into GLSL for the GL backend. Private to
// platform/d3d8.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <string>
#include <vector>

// One input register of a vertex declaration, at its byte offset.
struct D3D8VertexElement {
    uint32_t reg;
    DWORD type;
    uint32_t offset;
};

// The elements and stride of a one-stream declaration; false with the
// reason in error when it is not one.
bool D3D8ParseDeclaration(const std::vector<DWORD> &declaration, std::vector<D3D8VertexElement> *elements,
                          uint32_t *stride, std::string *error);

// GLSL for a vertex shader's function; its inputs are the locations of
// their registers. False with the reason in error when the stream is not a
// vertex shader this device runs.
bool D3D8TranslateVertexShader(const std::vector<DWORD> &function, std::string *glsl, std::string *error);

// GLSL for a pixel shader; stages whose bit is set in cubeMask sample cube
// textures along their coordinates. finishState declares uFog and
// uAlphaFunc (see D3D8FragmentFinishGLSL); null declares them uniforms.
bool D3D8TranslatePixelShader(const std::vector<DWORD> &function, uint32_t cubeMask, std::string *glsl,
                              std::string *error, const char *finishState = nullptr);

// What both kinds of fragment program end with: the fog blend and the alpha
// test, as a function vec4 D3D8Finish(vec4 colour) over uFog and uAlphaFunc
// (declared before it, by the caller), the uniforms uFogColour and
// uAlphaRef, and the input vFog.
const char *D3D8FragmentFinishGLSL();
