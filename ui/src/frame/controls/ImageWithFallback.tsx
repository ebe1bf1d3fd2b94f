import { useState, type ImgHTMLAttributes } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export const DEFAULT_FALLBACK = "/default-blurred.jpg";

export interface ImageWithFallbackProps extends ImgHTMLAttributes<HTMLImageElement> {
  fallbackSrc?: string;
}

// An image that shows a fallback picture when its own cannot be loaded. The
// fallback is tried once: if it fails too, nothing further is tried. A new
// source starts afresh.
export function ImageWithFallback({ src, fallbackSrc, className, onError, onLoad, ...rest }: ImageWithFallbackProps) {
  // The source that failed: a new source is not failed yet.
  const [failedSrc, setFailedSrc] = useState<{ src: typeof src } | null>(null);
  const failed = failedSrc !== null && failedSrc.src === src;
  return (
    <img
      {...rest}
      src={failed ? (fallbackSrc ?? DEFAULT_FALLBACK) : src}
      data-failed={failed || undefined}
      className={mergeClasses("object-cover", className)}
      onLoad={onLoad}
      onError={(e) => {
        if (!failed) setFailedSrc({ src });
        onError?.(e);
      }}
    />
  );
}
