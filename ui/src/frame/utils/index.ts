export { mergeClasses } from "./mergeClasses";
export { formatSize } from "./formatSize";
export { detectOs, USE_GLASS, GLASS_CLASSES, GLASS_BEFORE_CLASSES } from "./detectOs";
