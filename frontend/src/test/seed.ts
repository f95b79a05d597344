// Property tests draw from one seed, so a run of the suite is repeatable: a counterexample that
// turns up fails every run until it is mended. TOLVENAR_FC_SEED picks another seed, "random" a
// fresh one per run, to look further.
import fc from "fast-check";

const chosen = process.env.TOLVENAR_FC_SEED;
if (chosen !== "random") fc.configureGlobal({ seed: chosen ? Number(chosen) : 20261225 });
