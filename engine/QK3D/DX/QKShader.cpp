/*
 * Assembles Direct3D 8 vertex and pixel programs as token arrays, creates them on the device and
 * feeds the vertex constants they read. Small helpers encode operands, larger pieces append
 * instruction runs, and one table built on first use holds the finished programs for both creation
 * and the token accessors. Vertex constants are written to a shadow array first and uploaded from
 * it. Creating the vertex shaders also fills in the fixed constants, so that has to come before
 * QKShaderSetConstants; matrices and lighting are sent by their own calls.
 */
#include "engine/QK3D/DX/QKShader.h"

#include "engine/QK3D/QKLight.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx8/d3dx8.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

// Shader handles by program index; 0 means not created, and the delete routines skip it.
uint32_t gQKVertexShaders[QK_SHADER_VERTEX_COUNT];
uint32_t gQKPixelShaders[QK_SHADER_PIXEL_COUNT];
uint32_t gQKShaderPath = 1;
// Shadow of the vertex constant registers, one row per register. Writing a row changes nothing on
// the device until it is uploaded.
float gQKShaderConstants[QK_SHADER_CONSTANTS][4];

namespace {

// ---- token helpers: registers by file, masks and swizzles

const DWORD X = 1, Y = 2, Z = 4, W = 8, XYZ = 7, ALL = 15;
// SX to SW copy one component into all four lanes; SN keeps the order.
const DWORD SX = D3DSP_SWIZZLE(0, 0, 0, 0), SY = D3DSP_SWIZZLE(1, 1, 1, 1), SZ = D3DSP_SWIZZLE(2, 2, 2, 2),
            SW = D3DSP_SWIZZLE(3, 3, 3, 3), SN = D3DSP_NOSWIZZLE;

// n counts the operand tokens that follow, destination included: 2 for mov, 3 for mul, 4 for mad.
DWORD Op(DWORD op, DWORD n) { return D3DSHADER_INSTRUCTION(op, n); }
DWORD Rd(DWORD n, DWORD mask = ALL, DWORD flags = 0) { return D3DSHADER_DST(D3DSPR_TEMP, n, mask) | flags; }
DWORD R(DWORD n, DWORD swizzle = SN, DWORD flags = 0) { return D3DSHADER_SRC(D3DSPR_TEMP, n, swizzle) | flags; }
DWORD V(DWORD n, DWORD swizzle = SN, DWORD flags = 0) { return D3DSHADER_SRC(D3DSPR_INPUT, n, swizzle) | flags; }
DWORD C(DWORD n, DWORD swizzle = SN, DWORD flags = 0) { return D3DSHADER_SRC(D3DSPR_CONST, n, swizzle) | flags; }
DWORD T(DWORD n, DWORD swizzle = SN, DWORD flags = 0) { return D3DSHADER_SRC(D3DSPR_TEXTURE, n, swizzle) | flags; }
DWORD Td(DWORD n) { return D3DSHADER_DST(D3DSPR_TEXTURE, n, ALL); }
DWORD OPos() { return D3DSHADER_DST(D3DSPR_RASTOUT, 0, ALL); }
DWORD OFog() { return D3DSHADER_DST(D3DSPR_RASTOUT, 1, X); }
DWORD OD(DWORD n, DWORD mask = ALL) { return D3DSHADER_DST(D3DSPR_ATTROUT, n, mask); }
DWORD OT(DWORD n, DWORD mask = ALL) { return D3DSHADER_DST(D3DSPR_TEXCRDOUT, n, mask); }
DWORD A0() { return D3DSHADER_DST(D3DSPR_ADDR, 0, X); }

using Tokens = std::vector<DWORD>;

void Add(Tokens *t, std::initializer_list<DWORD> words) { t->insert(t->end(), words); }

// A comment carrying the program's source name, four characters a word.
void Comment(Tokens *t, const char *name)
{
    // The terminator is counted, then rounded up to whole words: "QKSpecularPShader" has 17
    // characters, so 18 bytes take 5 words, the last two bytes being zero padding.
    const size_t length = std::strlen(name) + 1;
    const size_t words = (length + 3) / 4;
    t->push_back(D3DSHADER_COMMENT(words));
    std::vector<char> padded(words * 4, 0);
    std::memcpy(padded.data(), name, length);
    for (size_t i = 0; i < words; i++) {
        DWORD w;
        std::memcpy(&w, &padded[i * 4], 4);
        t->push_back(w);
    }
}

// ---- vertex program pieces (W: world 3x3 in c12..c14; c3..c6 the clip matrix)

void ClipPosition(Tokens *t) { Add(t, {Op(D3DSIO_M4x4, 3), OPos(), V(0), C(3)}); }
void NoFog(Tokens *t) { Add(t, {Op(D3DSIO_MOV, 2), OFog(), C(0, SX)}); }
void TexCoord0(Tokens *t, DWORD input) { Add(t, {Op(D3DSIO_MOV, 2), OT(0), V(input)}); }
// With c11 at its initial (8, 8, 8, 1), coordinates (0.5, 0.25) become (4, 2), so the normal map
// repeats eight times for each repeat of the base texture.
void BumpCoord2(Tokens *t) { Add(t, {Op(D3DSIO_MUL, 3), OT(2), V(4), C(11)}); }

// The light vector in tangent space, packed into the specular colour:
// normalise(T . c9, N . c9, B . c9) x 0.5 + 0.5.
void TangentLight(Tokens *t)
{
    // The axes are rotated to world space because c9 is a world direction. Packing maps -1, 0 and
    // 1 to 0, 0.5 and 1, since a colour output cannot carry negative values; BumpDot undoes it.
    // The order T, N, B means the normal map's green channel lies along the surface normal.
    Add(t, {Op(D3DSIO_M3x3, 3), Rd(0, XYZ), V(5), C(12),  // T
            Op(D3DSIO_M3x3, 3), Rd(1, XYZ), V(1), C(12),  // N
            Op(D3DSIO_M3x3, 3), Rd(2, XYZ), V(6), C(12),  // B
            Op(D3DSIO_DP3, 3), Rd(3, X), R(0), C(9),
            Op(D3DSIO_DP3, 3), Rd(3, Y), R(1), C(9),
            Op(D3DSIO_DP3, 3), Rd(3, Z), R(2), C(9),
            Op(D3DSIO_DP3, 3), Rd(3, W), R(3), R(3),
            Op(D3DSIO_RSQ, 2), Rd(3, W), R(3, SW),
            Op(D3DSIO_MUL, 3), Rd(3, XYZ), R(3), R(3, SW),
            Op(D3DSIO_MAD, 4), OD(1, XYZ), R(3), C(2), C(2),
            Op(D3DSIO_MOV, 2), OD(1, W), C(1, SW)});
}

// Texture 1 := the eye's ray reflected about the world normal, w = 1:
// V = (v0 by the world) - c10, N = v1 by W, R = V - 2 (V . N) N.
void Reflection(Tokens *t)
{
    // Uses r4 to r6 only, clear of the registers TangentLight and BumpDiffuse use. With V = (1,
    // -1, 0) and N = (0, 1, 0), V . N is -1, doubled to -2, and the mad gives (0, 2, 0) + V = (1,
    // 1, 0).
    Add(t, {Op(D3DSIO_M4x3, 3), Rd(4, XYZ), V(0), C(12),
            Op(D3DSIO_SUB, 3), Rd(4, XYZ), R(4), C(10),
            Op(D3DSIO_M3x3, 3), Rd(5, XYZ), V(1), C(12),
            Op(D3DSIO_DP3, 3), Rd(6), R(4), R(5),
            Op(D3DSIO_ADD, 3), Rd(6), R(6), R(6),
            Op(D3DSIO_MAD, 4), OT(1, XYZ), R(6, SN, D3DSPSM_NEG), R(5), R(4),
            Op(D3DSIO_MOV, 2), OT(1, W), C(1, SW)});
}

// Minor version 1 is needed by programs that use the address register a0; the others ask for 1.0.
Tokens Vertex(DWORD minor) { return Tokens{D3DVS_VERSION(1, minor)}; }
Tokens End(Tokens t)
{
    t.push_back(D3D8_SHADER_END);
    return t;
}

Tokens VS0()
{
    // Two bones: a0.x := each palette offset in turn, rows from c12.
    Tokens t = Vertex(1);
    // Makes a constant operand relative to a0.x. v5 holds register offsets, not bone numbers: an
    // offset of 3 reads c15 to c17. The palette shares c12 to c19 with the matrices
    // QKShaderSetMatrices uploads, so whichever is uploaded last is the one in effect.
    const DWORD bone = D3DSPSM_ADDRESS;
    // Each vertex carries its position and normal twice, once for each bone, and the weights in v4
    // blend the two results, so they should sum to 1. The masked blend leaves r0.w unset, hence
    // the mov from c1 before the clip transform. The blended normal is not normalised again.
    Add(&t, {Op(D3DSIO_MOV, 2), A0(), V(5, SX),
             Op(D3DSIO_M4x3, 3), Rd(0, XYZ), V(0), C(12, SN, bone),
             Op(D3DSIO_M3x3, 3), Rd(2, XYZ), V(2), C(12, SN, bone),
             Op(D3DSIO_MOV, 2), A0(), V(5, SY),
             Op(D3DSIO_M4x3, 3), Rd(1, XYZ), V(1), C(12, SN, bone),
             Op(D3DSIO_M3x3, 3), Rd(3, XYZ), V(3), C(12, SN, bone),
             Op(D3DSIO_MUL, 3), Rd(0, XYZ), R(0), V(4, SX),
             Op(D3DSIO_MAD, 4), Rd(0, XYZ), R(1), V(4, SY), R(0),
             Op(D3DSIO_MOV, 2), Rd(0, W), C(1, SW),
             Op(D3DSIO_MUL, 3), Rd(2, XYZ), R(2), V(4, SX),
             Op(D3DSIO_MAD, 4), Rd(2, XYZ), R(3), V(4, SY), R(2),
             Op(D3DSIO_M4x4, 3), OPos(), R(0), C(3),
             Op(D3DSIO_DP3, 3), Rd(4), R(2), C(9),
             Op(D3DSIO_MAX, 3), Rd(4), R(4), C(0),
             Op(D3DSIO_MAD, 4), OD(0), R(4), C(8), C(7)});
    TexCoord0(&t, 6);
    NoFog(&t);
    return End(t);
}

Tokens VS1()
{
    Tokens t = Vertex(0);
    ClipPosition(&t);
    // Ambient light only: the vertex colour scaled by c7, with no direction involved.
    Add(&t, {Op(D3DSIO_MUL, 3), OD(0), V(2), C(7)});
    TexCoord0(&t, 4);
    NoFog(&t);
    return End(t);
}

// Diffuse (v3 red, green, blue, 1) and texture 0 := v4: VS5 and VS10.
Tokens Coloured()
{
    Tokens t = Vertex(0);
    ClipPosition(&t);
    Add(&t, {Op(D3DSIO_MOV, 2), OD(0, XYZ), V(3), Op(D3DSIO_MOV, 2), OD(0, W), C(1, SW)});
    TexCoord0(&t, 4);
    NoFog(&t);
    return End(t);
}

// Where the bump programs take the diffuse colour from, which the pixel programs multiply by the
// bump dot product.
enum Diffuse { LIGHT_BY_V3, LIGHT_BY_V3_ALPHA_V2, V2 };

void BumpDiffuse(Tokens *t, Diffuse d)
{
    // In the second case v3's alpha scales the light in c8 and v2 then tints it. As c8.w is 1, the
    // output alpha is v3.w x v2.w.
    if (d == LIGHT_BY_V3)
        Add(t, {Op(D3DSIO_MUL, 3), OD(0), V(3), C(8)});
    else if (d == LIGHT_BY_V3_ALPHA_V2)
        Add(t, {Op(D3DSIO_MUL, 3), Rd(7), C(8), V(3, SW), Op(D3DSIO_MUL, 3), OD(0), R(7), V(2)});
    else
        Add(t, {Op(D3DSIO_MOV, 2), OD(0), V(2)});
}

// VS2, VS6 (light only), VS3 (reflection only), VS4 and VS7 (both).
Tokens Bump(bool light, bool reflect, Diffuse d)
{
    // Without light neither colour output is written and d is ignored, so such a program needs a
    // pixel program that reads no colours, as PS2 does.
    Tokens t = Vertex(0);
    ClipPosition(&t);
    if (light) TangentLight(&t);
    if (reflect) Reflection(&t);
    if (light) BumpDiffuse(&t, d);
    TexCoord0(&t, 4);
    BumpCoord2(&t);
    NoFog(&t);
    return End(t);
}

Tokens VS8()
{
    Tokens t = Vertex(0);
    ClipPosition(&t);
    // The max with c0 stops faces turned from the light from going below the ambient colour in c7.
    Add(&t, {Op(D3DSIO_M3x3, 3), Rd(0, XYZ), V(1), C(12),
             Op(D3DSIO_DP3, 3), Rd(1), R(0), C(9),
             Op(D3DSIO_MAX, 3), Rd(1), R(1), C(0),
             Op(D3DSIO_MAD, 4), Rd(1), R(1), C(8), C(7),
             Op(D3DSIO_MUL, 3), OD(0), V(2), R(1)});
    Reflection(&t);
    TexCoord0(&t, 3);
    NoFog(&t);
    return End(t);
}

Tokens VS9()
{
    // f = 1 - clamp((clip z - c20.x) x c20.y, 0, 1) fades the alpha.
    Tokens t = Vertex(0);
    // The position goes through r0 because oPos cannot be read back. With c20 = (0.75, 4), a clip
    // z of 0.875 gives 0.125 x 4 = 0.5 and so half alpha; 0.75 or less leaves it whole and 1 or
    // more removes it. The z is taken before the divide by w.
    Add(&t, {Op(D3DSIO_M4x4, 3), Rd(0), V(0), C(3),
             Op(D3DSIO_MOV, 2), OPos(), R(0),
             Op(D3DSIO_SUB, 3), Rd(1), R(0, SZ), C(20, SX),
             Op(D3DSIO_MUL, 3), Rd(1), R(1), C(20, SY),
             Op(D3DSIO_MAX, 3), Rd(1), R(1), C(0),
             Op(D3DSIO_MIN, 3), Rd(1), R(1), C(1),
             Op(D3DSIO_SUB, 3), Rd(1), C(1), R(1),
             Op(D3DSIO_MOV, 2), Rd(2, XYZ), V(3),
             Op(D3DSIO_MOV, 2), Rd(2, W), R(1, SW),
             Op(D3DSIO_MUL, 3), OD(0), R(2), V(2)});
    TexCoord0(&t, 4);
    NoFog(&t);
    return End(t);
}

// ---- pixel programs (t0 base, t1 reflection, t2 normal map with gloss)

Tokens Pixel(const char *name)
{
    // The version token has to come first, so the name comment follows it.
    Tokens t{D3DPS_VERSION(1, 0)};
    Comment(&t, name);
    return t;
}
void Sample(Tokens *t, std::initializer_list<DWORD> stages)
{
    // In these pixel shader versions texture reads must precede all arithmetic, and register tN
    // takes stage N.
    for (DWORD s : stages) Add(t, {Op(D3DSIO_TEX, 1), Td(s)});
}
void AlphaFromV0(Tokens *t) { Add(t, {Op(D3DSIO_MOV, 2), Rd(0, W), V(0)}); }

Tokens PS0()
{
    Tokens t = Pixel("QKBumpMappingAmbientPShader");
    Sample(&t, {0});
    // Doubling makes a vertex colour of 0.5 neutral: 0.5 x 0.8 x 2 = 0.8. The xyz mask keeps the
    // doubling away from alpha, which is written separately.
    Add(&t, {Op(D3DSIO_MUL, 3), Rd(0, XYZ, D3DSPDM_X2), V(0), T(0)});
    AlphaFromV0(&t);
    return End(t);
}

// d = N . L with N = 2 t2 - 1 and L = 2 v1 - 1.
void BumpDot(Tokens *t, bool saturate)
{
    // The bx2 modifier expands 0..1 to -1..1 on both operands. Saturating turns the negative
    // results of surfaces facing away into 0.
    Add(t, {Op(D3DSIO_DP3, 3), Rd(1, ALL, saturate ? DWORD(D3DSPDM_SATURATE) : DWORD(0)), T(2, SN, D3DSPSM_BX2),
            V(1, SN, D3DSPSM_BX2)});
}

Tokens PS1()
{
    Tokens t = Pixel("QKBumpMappingDiffusePShader");
    Sample(&t, {0, 2});
    BumpDot(&t, true);
    Add(&t, {Op(D3DSIO_MUL, 3), Rd(0), R(1), V(0), Op(D3DSIO_MUL, 3), Rd(0, XYZ, D3DSPDM_X2), R(0), T(0)});
    AlphaFromV0(&t);
    return End(t);
}

Tokens PS2()
{
    Tokens t = Pixel("QKBumpMappingSpecularPShader");
    Sample(&t, {0, 1, 2});
    // The two alphas multiply into one gloss factor: 0.5 and 0.5 let a quarter of the reflection
    // through.
    Add(&t, {Op(D3DSIO_MUL, 3), Rd(1), T(0, SW), T(2, SW), Op(D3DSIO_MUL, 3), Rd(0), R(1, SW), T(1)});
    return End(t);
}

Tokens PS3()
{
    Tokens t = Pixel("QKBumpMappingDiffuseSpecularPShader");
    Sample(&t, {0, 1, 2});
    // The dot is left signed, so a side turned from the light lowers the reflection added later: a
    // dot of -0.5 with v0 = 0.5 and t0 = 0.4 gives -0.2, and a reflection of 0.5 comes out as 0.3.
    BumpDot(&t, false);
    Add(&t, {Op(D3DSIO_MUL, 3), Rd(1), R(1), V(0),
             Op(D3DSIO_MUL, 3), Rd(1, XYZ, D3DSPDM_X2), R(1), T(0),
             Op(D3DSIO_MUL, 3), Rd(0), T(0, SW), T(2, SW),
             Op(D3DSIO_MAD, 4), Rd(0, XYZ), R(0, SW), T(1), R(1)});
    AlphaFromV0(&t);
    return End(t);
}

Tokens PS4()
{
    Tokens t = Pixel("QKSpecularPShader");
    Sample(&t, {0, 1});
    // The base alpha must be in r0.w before the mad, which uses it both as the reflection's
    // strength and as the alpha it adds to.
    Add(&t, {Op(D3DSIO_MUL, 3), Rd(0, XYZ, D3DSPDM_X2), T(0), V(0),
             Op(D3DSIO_MOV, 2), Rd(0, W), T(0),
             Op(D3DSIO_MAD, 4), Rd(0), R(0, SW), T(1), R(0)});
    return End(t);
}

// ---- declarations

const DWORD kSkin[] = {D3DVSD_STREAM(0),
                       D3DVSD_REG(0, D3DVSDT_FLOAT3),
                       D3DVSD_REG(1, D3DVSDT_FLOAT3),
                       D3DVSD_REG(2, D3DVSDT_FLOAT3),
                       D3DVSD_REG(3, D3DVSDT_FLOAT3),
                       D3DVSD_REG(4, D3DVSDT_FLOAT2),
                       D3DVSD_REG(5, D3DVSDT_SHORT2),
                       D3DVSD_REG(6, D3DVSDT_FLOAT2),
                       D3DVSD_END()};
// Elements are packed in the order listed, 64 bytes a vertex. Register numbers must match what the
// programs read: v5 and v6 are T and B in TangentLight.
const DWORD kBump[] = {D3DVSD_STREAM(0),
                       D3DVSD_REG(0, D3DVSDT_FLOAT3),
                       D3DVSD_REG(1, D3DVSDT_FLOAT3),
                       D3DVSD_REG(2, D3DVSDT_D3DCOLOR),
                       D3DVSD_REG(3, D3DVSDT_D3DCOLOR),
                       D3DVSD_REG(4, D3DVSDT_FLOAT2),
                       D3DVSD_REG(5, D3DVSDT_FLOAT3),
                       D3DVSD_REG(6, D3DVSDT_FLOAT3),
                       D3DVSD_END()};
// 36 bytes a vertex. With only one colour, the texture coordinates sit in v3, which is why VS8
// passes 3 to TexCoord0.
const DWORD kLit[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                      D3DVSD_REG(2, D3DVSDT_D3DCOLOR), D3DVSD_REG(3, D3DVSDT_FLOAT2), D3DVSD_END()};
const DWORD kLitColoured[] = {D3DVSD_STREAM(0),
                              D3DVSD_REG(0, D3DVSDT_FLOAT3),
                              D3DVSD_REG(1, D3DVSDT_FLOAT3),
                              D3DVSD_REG(2, D3DVSDT_D3DCOLOR),
                              D3DVSD_REG(3, D3DVSDT_D3DCOLOR),
                              D3DVSD_REG(4, D3DVSDT_FLOAT2),
                              D3DVSD_END()};

// Indexed in step with Programs::vertex; reordering one without the other feeds a program the
// wrong registers. Entries 5 and 10 run the same program on different layouts, which works because
// both keep v0, v3 and v4 in the same roles.
const DWORD *const kDeclarations[QK_SHADER_VERTEX_COUNT] = {kSkin, kBump, kBump, kBump, kBump, kBump,
                                                            kBump, kBump, kLit,  kLitColoured, kLitColoured};

struct Programs {
    Tokens vertex[QK_SHADER_VERTEX_COUNT];
    Tokens pixel[QK_SHADER_PIXEL_COUNT];
    Programs()
        : vertex{VS0(),
                 VS1(),
                 Bump(true, false, LIGHT_BY_V3),
                 Bump(false, true, LIGHT_BY_V3),
                 Bump(true, true, LIGHT_BY_V3),
                 Coloured(),
                 Bump(true, false, LIGHT_BY_V3_ALPHA_V2),
                 Bump(true, true, V2),
                 VS8(),
                 VS9(),
                 Coloured()},
          pixel{PS0(), PS1(), PS2(), PS3(), PS4()}
    {
    }
};

const Programs &All()
{
    // Built on the first call and never changed afterwards, so the token pointers handed out stay
    // valid and callers must not free them.
    static const Programs programs;
    return programs;
}

void Set(uint32_t reg, float x, float y, float z, float w)
{
    // Touches the shadow only and does not check reg, which must be below QK_SHADER_CONSTANTS.
    gQKShaderConstants[reg][0] = x;
    gQKShaderConstants[reg][1] = y;
    gQKShaderConstants[reg][2] = z;
    gQKShaderConstants[reg][3] = w;
}

void Upload(uint32_t reg, uint32_t count)
{
    if (gQKDevice) gQKDevice->SetVertexShaderConstant(reg, gQKShaderConstants[reg], count);
}

// Four registers from reg := the transpose of m.
void SetTransposed(uint32_t reg, const D3DMATRIX &m)
{
    // Direct3D matrices multiply row vectors, while m4x4 takes a dot product with each register,
    // so each register has to hold a column. m4x3 and m3x3 read just the first three.
    D3DMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    std::memcpy(gQKShaderConstants[reg], &t.m[0][0], sizeof t.m);
}

}  // namespace

const uint32_t *QKShaderVertexTokens(uint32_t index)
{
    return index < QK_SHADER_VERTEX_COUNT ? All().vertex[index].data() : nullptr;
}
const uint32_t *QKShaderVertexDeclaration(uint32_t index)
{
    return index < QK_SHADER_VERTEX_COUNT ? kDeclarations[index] : nullptr;
}
const uint32_t *QKShaderPixelTokens(uint32_t index)
{
    return index < QK_SHADER_PIXEL_COUNT ? All().pixel[index].data() : nullptr;
}

void QKShaderColour(uint32_t argb, float out[4])
{
    // The alpha byte is dropped and w is 1: 0x80ff4000 gives about (1, 0.251, 0, 1).
    out[0] = float((argb >> 16) & 0xff) / 255.0f;
    out[1] = float((argb >> 8) & 0xff) / 255.0f;
    out[2] = float(argb & 0xff) / 255.0f;
    out[3] = 1.0f;
}

void QKShaderCreateVertexShaders()
{
    // Console mode or a missing device skips creation only; the constants below are still set in
    // the shadow.
    if (!gQKConsoleMode && gQKDevice) {
        const DWORD usage = gQKHWVertexShaders ? DWORD(0) : DWORD(D3DUSAGE_SOFTWAREPROCESSING);
        for (uint32_t i = 0; i < QK_SHADER_VERTEX_COUNT; i++) {
            DWORD handle = 0;
            // A failure is logged and stored as 0, and the loop goes on to the remaining programs.
            if (FAILED(gQKDevice->CreateVertexShader(kDeclarations[i], All().vertex[i].data(), &handle, usage))) {
                QKDebugPrint("QKShader: vertex shader %u not created", i);
                handle = 0;
            }
            gQKVertexShaders[i] = handle;
        }
    }
    // Shadow values only. QKShaderSetConstants sends c0, c1, c2 and c20, while c11 goes up through
    // QKShaderSetBumpScale.
    Set(0, 0.0f, 0.0f, 0.0f, 0.0f);
    Set(1, 1.0f, 1.0f, 1.0f, 1.0f);
    Set(2, 0.5f, 0.5f, 0.5f, 0.5f);
    Set(11, 8.0f, 8.0f, 8.0f, 1.0f);
    Set(20, 0.75f, 4.0f, 1.0f, 1.0f);
}

void QKShaderCreatePixelShaders()
{
    if (gQKConsoleMode || !gQKDevice) return;
    for (uint32_t i = 0; i < QK_SHADER_PIXEL_COUNT; i++) {
        DWORD handle = 0;
        if (FAILED(gQKDevice->CreatePixelShader(All().pixel[i].data(), &handle))) {
            QKDebugPrint("QKShader: pixel shader %u not created", i);
            handle = 0;
        }
        gQKPixelShaders[i] = handle;
    }
}

void QKShaderDeleteVertexShaders()
{
    // Handles are cleared even without a device, so a repeated call finds nothing to delete.
    for (uint32_t &h : gQKVertexShaders) {
        if (h && gQKDevice) gQKDevice->DeleteVertexShader(h);
        h = 0;
    }
}

void QKShaderDeletePixelShaders()
{
    for (uint32_t &h : gQKPixelShaders) {
        if (h && gQKDevice) gQKDevice->DeletePixelShader(h);
        h = 0;
    }
}

void QKShaderSetConstants()
{
    Upload(0, 1);
    Upload(1, 1);
    Upload(2, 1);
    // Also what puts a range stored by QK3DSetFogRange into effect.
    Upload(20, 1);
}

void QKShaderSetMatrices()
{
    if (!gQKDevice) return;
    D3DMATRIX world, view, projection, worldView, clip;
    // The matrices are read back from the device, so its transforms must be set before this call
    // and the call repeated whenever they change.
    gQKDevice->GetTransform(D3DTS_WORLD, &world);
    gQKDevice->GetTransform(D3DTS_VIEW, &view);
    gQKDevice->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&clip, &worldView, &projection);
    SetTransposed(3, clip);
    SetTransposed(12, world);
    SetTransposed(16, worldView);
    Upload(3, 4);
    Upload(12, 4);
    Upload(16, 4);
    // The eye position is the camera matrix's translation row, scaled so that 20000 becomes 2.
    // Reflection subtracts it from world-transformed positions, so the factor has to agree with
    // the world matrix's scale.
    Set(10, gQKCameraMatrix.m[3][0] * 0.0001f, gQKCameraMatrix.m[3][1] * 0.0001f, gQKCameraMatrix.m[3][2] * 0.0001f,
        1.0f);
    Upload(10, 1);
}

void QKShaderSetLighting(const QKVector *direction, uint32_t colour)
{
    // Negated to point towards the light: a direction of (0, -1, 0) gives c9 = (0, 1, 0), and an
    // upward normal then scores 1. VS0 and VS8 do not normalise it, so pass a unit vector.
    Set(9, -direction->x, -direction->y, -direction->z, 1.0f);
    QKShaderColour(gQKAmbientColourHalf, gQKShaderConstants[7]);
    QKShaderColour(colour, gQKShaderConstants[8]);
    Upload(9, 1);
    Upload(7, 1);
    Upload(8, 1);
}

void QKShaderSetBumpScale(float u, float v, float z, float w)
{
    Set(11, u, v, z, w);
    Upload(11, 1);
}

void QKShaderSetPixelConstants(uint32_t first, uint32_t second)
{
    if (!gQKDevice) return;
    // Pixel constants have their own registers and no shadow, so without a device the colours are
    // not kept.
    float c[2][4];
    QKShaderColour(first, c[0]);
    QKShaderColour(second, c[1]);
    gQKDevice->SetPixelShaderConstant(0, c, 2);
}

void QK3DSetFogRange(float start, float end)
{
    // start and end must differ, as their difference is the divisor: 0.5 and 1 store a scale of 2.
    // The device sees the range after the next QKShaderSetConstants.
    gQKShaderConstants[20][0] = start;
    gQKShaderConstants[20][1] = 1.0f / (end - start);
}
