// The tile editor's tools at 390 x 844, with touch (the cases: tools_cases.mjs).
import { toolTests } from "./tools_cases.mjs";

toolTests("phone");
