// The program's own pictures, drawn for it on a 24-unit grid in the current
// text colour. Everything else comes from the platform icon set (lucide).
import type { ReactElement } from "react";

const line = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.8,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

export const ICONS = {
  moon: <path {...line} d="M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5Z" />,
  sun: (
    <g {...line}>
      <circle cx="12" cy="12" r="4.2" fill="currentColor" />
      <path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" />
    </g>
  ),
  videoFile: (
    <g {...line}>
      <rect x="2.5" y="5" width="14" height="12" rx="2" />
      <path d="M16.5 9.5 21 7v8l-4.5-2.5" />
      <circle cx="18" cy="18" r="4" fill="currentColor" stroke="none" />
      <path d="M18 16v4M16 18h4" stroke="var(--icon-badge, white)" strokeWidth="1.5" />
    </g>
  ),
  star: <path {...line} d="m12 3 2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8Z" />,
  cross: (
    <g {...line}>
      <circle cx="12" cy="12" r="9" />
      <path d="m9 9 6 6M15 9l-6 6" />
    </g>
  ),
  curvedArrow: <path {...line} d="M6 4c0 8 4 11 11 11M13 11l4 4-4 4" transform="rotate(90 12 12)" />,
  save: (
    <g {...line}>
      <path d="M12 3v11M7.5 9.5 12 14l4.5-4.5" />
      <path d="M3.5 14v4.5a2 2 0 0 0 2 2h13a2 2 0 0 0 2-2V14" />
    </g>
  ),
  tick: <path {...line} strokeWidth={2.2} d="m4.5 12.5 5 5 10-11" />,
  fileExplorer: <path {...line} d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z" />,
  setting: (
    <g {...line}>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7" />
      <circle cx="12" cy="12" r="6.8" />
    </g>
  ),
  dragAndDrop: (
    <g {...line}>
      <path d="M4 9V5a1 1 0 0 1 1-1h4M15 4h4a1 1 0 0 1 1 1v4M4 15v4a1 1 0 0 0 1 1h4" strokeDasharray="2 2.5" />
      <path d="M11 11l9 3.5-4 1.5-1.5 4Z" />
    </g>
  ),
  warning: (
    <g {...line}>
      <path d="M8.2 2.8h7.6l5.4 5.4v7.6l-5.4 5.4H8.2l-5.4-5.4V8.2Z" />
      <path d="M12 7.5v5.5" />
      <circle cx="12" cy="16.5" r="0.6" fill="currentColor" />
    </g>
  ),
  error: (
    <g {...line}>
      <rect x="3" y="3" width="18" height="18" rx="3" />
      <path d="M12 7.5v5.5" />
      <circle cx="12" cy="16.5" r="0.6" fill="currentColor" />
    </g>
  ),
  redo: <path {...line} d="M20 8h-9.5a5.5 5.5 0 0 0 0 11H16M16 4l4 4-4 4" />,
  rotateLeft: <path {...line} d="M4 4v5h5M4.6 9A8 8 0 1 1 6 17" />,
  flipVertical: (
    <g {...line}>
      <path d="M3 12h18" strokeDasharray="2 2" />
      <path d="M7 9 12 4l5 5ZM7 15l5 5 5-5Z" />
    </g>
  ),
  flipHorizontal: (
    <g {...line}>
      <path d="M12 3v18" strokeDasharray="2 2" />
      <path d="M9 7 4 12l5 5ZM15 7l5 5-5 5Z" />
    </g>
  ),
  expand: <path {...line} d="M4 9V4h5M4 4l6 6M20 9V4h-5M20 4l-6 6M4 15v5h5M4 20l6-6M20 15v5h-5M20 20l-6-6" />,
  resetZoom: (
    <g {...line}>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="m15.5 15.5 5 5M8 10.5a2.5 2.5 0 1 0 .8-1.8M8 7.5v1.5h1.5" />
    </g>
  ),
} satisfies Record<string, ReactElement>;

export type IconName = keyof typeof ICONS;

export interface IconProps {
  name: IconName | (string & {});
  size?: number;
  className?: string;
}

// Draws a named picture at size/20 rem square; an unknown name draws nothing.
export function Icon({ name, size = 20, className }: IconProps) {
  const drawing = (ICONS as Record<string, ReactElement>)[name];
  if (!drawing) {
    console.warn("No such icon named " + name);
    return null;
  }
  const side = `${size / 20}rem`;
  return (
    <svg viewBox="0 0 24 24" width={side} height={side} className={className} aria-hidden="true" data-icon={name}>
      {drawing}
    </svg>
  );
}
