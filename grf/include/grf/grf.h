// Umbrella header of the GPU render framework.
#ifndef GRF_GRF_H
#define GRF_GRF_H

#include <grf/GPUCanvas.h>
#include <grf/GPUContext.h>
#include <grf/GPUContextAndroid.h>
#include <grf/GPUDrawCall.h>
#include <grf/GPUProgram.h>
#include <grf/GPUShader.h>
#include <grf/GPUSurface.h>
#include <grf/GPUTexture.h>
#include <grf/GPUVertexArray.h>
#include <grf/GRF2DCrop.h>
#include <grf/GRFLog.h>
#include <grf/GRFMagicData.h>
#include <grf/GRFMatrix.h>
#include <grf/GRFRenderNode.h>
#include <grf/GRFString.h>
#include <grf/GRFThread.h>

#endif
