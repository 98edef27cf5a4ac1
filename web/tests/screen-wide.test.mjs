// The screen of a save state at 1280 x 720 (the cases: screen_cases.mjs).
import { screenTests } from "./screen_cases.mjs";

screenTests("wide");
