// The Frame tool's own behaviour: its option bar, and giving the view back
// when another tool is chosen. The canvas handles its pointer input.

import { registerTool, toolById } from "../canvas/tools";
import { FrameOptions } from "./FrameOptions";
import { leaveFrameTool } from "./framing";

registerTool({ ...toolById("frame"), Options: FrameOptions, cancel: leaveFrameTool });
