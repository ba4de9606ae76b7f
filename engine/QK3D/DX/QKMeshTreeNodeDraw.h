// The node draw routines of mesh-tree instances: each picks the matrix the
// node's meshes are drawn with (its frame's camera-space chain, the view, or
// the one already current), tests the node's bound against the current clip
// planes, runs the node's set-up routine and calls every mesh's surface
// routine. The listed routines draw only the meshes the visibility pass put
// in the node's draw-list row and empty the row again.
//
// Each routine leaves for the mesh drawing code: gQKObjectToView (the
// node's camera-space matrix), gQKNodeVisibility and gQKNodeOutcode (the
// node's test), and gQKMeshTreeColours (the baked colours of the mesh being
// drawn, null for none).
#pragma once

#include "engine/QK3D/QKMeshTreeInstance.h"

#include <cstdint>

// The node whose meshes were drawn last by a routine that records it.
extern InstanceNode *gQKMeshTreeLastNode;
// The parameter block of the instance being drawn.
extern void *gQKMeshTreeParameter;
// The baked colour array of the mesh whose surface routine runs, or null.
extern const uint32_t *gQKMeshTreeColours;

// Frame chain (the view without a frame), tested, all meshes.
void QKMeshTreeNodeDraw(InstanceNode *node, void *parameter, RenderList *list);
// As QKMeshTreeNodeDraw without the test (the whole object is known inside).
void QKMeshTreeNodeDrawNoCull(InstanceNode *node, void *parameter, RenderList *list);
// Frame chain; without a frame the matrix already current is kept.
void QKMeshTreeNodeDrawInherit(InstanceNode *node, void *parameter, RenderList *list);
// The view (the frame root's chain), for nodes in camera space.
void QKMeshTreeNodeDrawCamera(InstanceNode *node, void *parameter, RenderList *list);
// Frame chain; the parameter is the caller's array of colour arrays, one per
// mesh, given in place of the node's colour table.
void QKMeshTreeNodeDrawParams(InstanceNode *node, void *parameter, RenderList *list);
// The listed variants: only while the tree node carries the visibility
// pass's mark, and only the meshes of the node's row; the mark and the row
// are cleared whether or not the node passes the test.
void QKMeshTreeNodeDrawListed(InstanceNode *node, void *parameter, RenderList *list);
void QKMeshTreeNodeDrawListedInherit(InstanceNode *node, void *parameter, RenderList *list);
void QKMeshTreeNodeDrawListedCamera(InstanceNode *node, void *parameter, RenderList *list);

// 0 when the node last drawn has meshes, else -1.
int32_t QKMeshTreeLastNodeHasMeshes();
