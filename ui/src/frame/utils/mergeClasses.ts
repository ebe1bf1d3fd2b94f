import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class lists (texts, lists, conditional maps) into one class text;
// of two conflicting utility classes the later one wins.
export function mergeClasses(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
