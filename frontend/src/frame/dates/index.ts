// Dates shared by every area: the readers of typed dates and times, day arithmetic, date field
// placeholders, the German public holidays with the company's region, and wall-clock times in
// named zones.
import "./texts";

export * from "./entry";
export * from "./format";
export * from "./holidays";
export * from "./zones";
