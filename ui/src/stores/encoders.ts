// The video encoders this machine has, asked once per page that offers the
// choice: none (only the choices every machine has) until the answer comes,
// and none when asking fails.
import { useEffect, useState } from "react";
import { getAvailableVideoEncoders, type EncoderInfo } from "@/commands";

export function useVideoEncoders(): EncoderInfo[] {
  const [encoders, setEncoders] = useState<EncoderInfo[]>([]);
  useEffect(() => {
    let mounted = true;
    getAvailableVideoEncoders().then(
      (list) => mounted && setEncoders(list ?? []),
      () => mounted && setEncoders([]),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return encoders;
}
