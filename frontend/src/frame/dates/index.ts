// Dates shared by every area: the readers of typed dates and times, day arithmetic, date field
// placeholders, and the German public holidays with the company's region.
import "./texts";

export * from "./entry";
export * from "./format";
export * from "./holidays";
