import { useEffect, useState, type ImgHTMLAttributes } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export const DEFAULT_FALLBACK = "/default-blurred.jpg";

export interface ImageWithFallbackProps extends ImgHTMLAttributes<HTMLImageElement> {
  fallbackSrc?: string;
}

// An image that shows a fallback picture when its own cannot be loaded. The
// fallback is tried once: if it fails too, nothing further is tried. A new
// source starts afresh.
export function ImageWithFallback({ src, fallbackSrc, className, onError, onLoad, ...rest }: ImageWithFallbackProps) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  return (
    <img
      {...rest}
      src={failed ? (fallbackSrc ?? DEFAULT_FALLBACK) : src}
      data-failed={failed || undefined}
      className={mergeClasses("object-cover", className)}
      onLoad={onLoad}
      onError={(e) => {
        if (!failed) setFailed(true);
        onError?.(e);
      }}
    />
  );
}
