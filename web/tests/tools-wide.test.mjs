// The tile editor's tools at 1280 x 720 (the cases: tools_cases.mjs).
import { toolTests } from "./tools_cases.mjs";

toolTests("wide");
